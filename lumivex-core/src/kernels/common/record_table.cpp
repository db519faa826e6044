/*
 * Turns a number carried as a double into a named constant whose stored type follows the define.
 */
#include "kernels/common/record_table.hpp"

namespace lumivex::core::kernels {

gpu::ConstValue define_value(Define define, double value) {
  gpu::ConstValue c;
  c.name = std::string(define.name);
  switch (define.type) {
    case ConstType::Uint:
      c.value = static_cast<uint32_t>(value);
      break;
    case ConstType::Int:
      // A double holds integers exactly up to 2^53 in magnitude.
      c.value = static_cast<int64_t>(value);
      break;
    case ConstType::Bool:
      c.value = value != 0.0;
      break;
    case ConstType::Float:
      c.value = static_cast<float>(value);
      break;
  }
  return c;
}

}  // namespace lumivex::core::kernels
