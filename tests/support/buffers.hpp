// Typed vectors into and out of a GPU client, for the device tests of every
// folder. Each helper fails the running test on a fault, with the fault's
// debug text, and then returns an empty value, so a test reads on and reports
// what it compares instead of crashing.
//
// Owns: upload, zeros and read_back. Depends on: the GPU runtime's client and
// GoogleTest; on no test folder. Thread safety: that of the client passed in.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lumivex/gpu/client.hpp"

namespace lumivex::test {

template <class T>
gpu::GpuBuffer upload(gpu::GpuClient& client, std::span<const T> values) {
  auto buffer = client.upload_bytes(std::as_bytes(values));
  EXPECT_TRUE(buffer.has_value()) << (buffer ? "" : buffer.error().debug());
  return buffer ? *buffer : gpu::GpuBuffer{};
}

template <class T>
gpu::GpuBuffer upload(gpu::GpuClient& client, const std::vector<T>& values) {
  return upload(client, std::span<const T>(values));
}

// A buffer of `bytes` zero bytes.
inline gpu::GpuBuffer zeros(gpu::GpuClient& client, uint64_t bytes) {
  auto buffer = client.alloc_bytes(bytes);
  EXPECT_TRUE(buffer.has_value()) << (buffer ? "" : buffer.error().debug());
  return buffer ? *buffer : gpu::GpuBuffer{};
}

// The view's bytes as values of T (a trailing partial value is dropped).
template <class T>
std::vector<T> read_back(gpu::GpuClient& client, const gpu::BufferView& view) {
  auto bytes = client.read_blocking(view);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().debug());
  if (!bytes) return {};
  std::vector<T> out(bytes->size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size() * sizeof(T));
  return out;
}

template <class T>
std::vector<T> read_back(gpu::GpuClient& client, const gpu::GpuBuffer& buffer) {
  return read_back<T>(client, buffer.whole());
}

}  // namespace lumivex::test
