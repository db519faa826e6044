// The numbers of the SPIR-V specification that the runtime's readers of
// modules use (the interface check of a compiled module, the pass that hands
// arrays over in place, the shape check before a driver sees a module), in one list,
// and the name of the entry point every kernel's pipeline is created with.
//
// Owns: the constants. Depends on: nothing. Thread safety: constants.
#pragma once

#include <cstdint>

namespace lumivex::gpu::codegen::spirv {

inline constexpr char kEntryPointName[] = "main";

inline constexpr uint32_t kMagic = 0x07230203;
inline constexpr uint32_t kHeaderWords = 5;

// Opcodes.
inline constexpr uint32_t kOpName = 5;
inline constexpr uint32_t kOpEntryPoint = 15;
inline constexpr uint32_t kOpExecutionMode = 16;
inline constexpr uint32_t kOpTypeBool = 20;
inline constexpr uint32_t kOpTypeInt = 21;
inline constexpr uint32_t kOpTypeFloat = 22;
inline constexpr uint32_t kOpTypeVector = 23;
inline constexpr uint32_t kOpTypeMatrix = 24;
inline constexpr uint32_t kOpTypeImage = 25;
inline constexpr uint32_t kOpTypeSampledImage = 27;
inline constexpr uint32_t kOpTypeArray = 28;
inline constexpr uint32_t kOpTypeRuntimeArray = 29;
inline constexpr uint32_t kOpTypeStruct = 30;
inline constexpr uint32_t kOpTypePointer = 32;
inline constexpr uint32_t kOpConstant = 43;
inline constexpr uint32_t kOpConstantComposite = 44;
inline constexpr uint32_t kOpSpecConstant = 50;
inline constexpr uint32_t kOpSpecConstantComposite = 51;
inline constexpr uint32_t kOpFunction = 54;
inline constexpr uint32_t kOpFunctionParameter = 55;
inline constexpr uint32_t kOpFunctionCall = 57;
inline constexpr uint32_t kOpVariable = 59;
inline constexpr uint32_t kOpLoad = 61;
inline constexpr uint32_t kOpStore = 62;
inline constexpr uint32_t kOpDecorate = 71;
inline constexpr uint32_t kOpMemberDecorate = 72;
inline constexpr uint32_t kOpLabel = 248;
inline constexpr uint32_t kOpExecutionModeId = 331;
inline constexpr uint32_t kOpDecorateId = 332;

// Execution model and modes.
inline constexpr uint32_t kModelGLCompute = 5;
inline constexpr uint32_t kModeLocalSize = 17;
inline constexpr uint32_t kModeLocalSizeId = 38;

// Decorations.
inline constexpr uint32_t kDecorationBlock = 2;
inline constexpr uint32_t kDecorationBufferBlock = 3;
inline constexpr uint32_t kDecorationArrayStride = 6;
inline constexpr uint32_t kDecorationBuiltIn = 11;
inline constexpr uint32_t kDecorationBinding = 33;
inline constexpr uint32_t kDecorationDescriptorSet = 34;
inline constexpr uint32_t kDecorationOffset = 35;

// Storage classes.
inline constexpr uint32_t kStorageUniformConstant = 0;
inline constexpr uint32_t kStorageInput = 1;
inline constexpr uint32_t kStorageUniform = 2;
inline constexpr uint32_t kStorageOutput = 3;
inline constexpr uint32_t kStorageWorkgroup = 4;
inline constexpr uint32_t kStoragePrivate = 6;
inline constexpr uint32_t kStorageFunction = 7;
inline constexpr uint32_t kStoragePushConstant = 9;
inline constexpr uint32_t kStorageStorageBuffer = 12;
inline constexpr uint32_t kStoragePhysicalStorageBuffer = 5349;

// Built-ins.
// OpTypeImage's dimension of a texel buffer.
inline constexpr uint32_t kDimBuffer = 5;
inline constexpr uint32_t kBuiltInNumWorkgroups = 24;
inline constexpr uint32_t kBuiltInWorkgroupSize = 25;
inline constexpr uint32_t kBuiltInWorkgroupId = 26;
inline constexpr uint32_t kBuiltInLocalInvocationId = 27;
inline constexpr uint32_t kBuiltInGlobalInvocationId = 28;
inline constexpr uint32_t kBuiltInLocalInvocationIndex = 29;
inline constexpr uint32_t kBuiltInSubgroupSize = 36;
inline constexpr uint32_t kBuiltInSubgroupId = 40;
inline constexpr uint32_t kBuiltInSubgroupLocalInvocationId = 41;

}  // namespace lumivex::gpu::codegen::spirv
