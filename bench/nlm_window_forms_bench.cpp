#include <chrono>
#include <cstdio>
#include <vector>

#include "lumivex/gpu/client.hpp"
#include "nlmeans/kernels/nlm_fused_pair_window.hpp"
#include "nlmeans/kernels/nlm_fused_single_window.hpp"
using namespace lumivex;
namespace k = lumivex::core::nlmeans::kernels;
double secs(auto a, auto b) { return std::chrono::duration<double>(b - a).count(); }
int main(int argc, char** argv) {
  uint32_t P = argc > 1 ? atoi(argv[1]) : 4, S = argc > 2 ? atoi(argv[2]) : 2;
  uint32_t W = argc > 3 ? atoi(argv[3]) : 640, H = argc > 4 ? atoi(argv[4]) : 360;
  auto client = gpu::GpuClient::open(gpu::Backend::Vulkan,
                                     gpu::DeviceSelector{gpu::DeviceSelector::Kind::Cpu, 0});
  if (!client) {
    printf("no client\n");
    return 1;
  }
  auto ring = *client->alloc_bytes(uint64_t{W} * H * 4 * 3);
  auto acc = *client->alloc_bytes(uint64_t{W} * H * 4);
  auto ws = *client->alloc_bytes(uint64_t{W} * H * 4);
  auto mw = *client->alloc_bytes(uint64_t{W} * H * 4);
  auto lut = *client->alloc_bytes(uint64_t{(2 * S + 1) * (2 * S + 1)} * 4);
  auto c1 = *client->alloc_bytes(16);
  auto c2 = *client->alloc_bytes(16);
  for (auto form : {k::WindowForm::Loop, k::WindowForm::Unrolled}) {
    const char* fn = form == k::WindowForm::Loop ? "loop" : "unrolled";
    k::NlmFusedSingleWindowInfo si{1, W, H, 1, P, S, 32, 8};
    auto spec = k::kernel_spec(si, form);
    auto t0 = std::chrono::steady_clock::now();
    auto r = client->prepare(*spec);
    auto t1 = std::chrono::steady_clock::now();
    auto l = k::launch(*client, *r, si, ring.whole(), acc.whole(), ws.whole(), mw.whole(), 0, 1.0f,
                       lut.whole());
    (void)client->wait_all();
    auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
      (void)k::launch(*client, *r, si, ring.whole(), acc.whole(), ws.whole(), mw.whole(), 0, 1.0f,
                      lut.whole());
    (void)client->wait_all();
    auto t3 = std::chrono::steady_clock::now();
    printf("single %-8s vulkan prepare %.2f s, first launch %.2f s, then %.3f s per launch %s\n",
           fn, secs(t0, t1), secs(t1, t2), secs(t2, t3) / 3, l ? "" : l.error().debug().c_str());
    t0 = std::chrono::steady_clock::now();
    auto ptx = gpu::compile_offline(gpu::Backend::Cuda, *spec);
    t1 = std::chrono::steady_clock::now();
    printf("single %-8s nvrtc %.2f s %s\n", fn, secs(t0, t1),
           ptx ? "ok" : ptx.error().debug().substr(0, 300).c_str());
    k::NlmFusedPairAccumulateWindowInfo pi{1, false, W, H, 1, P, S};
    auto pspec = k::kernel_spec(pi, form);
    t0 = std::chrono::steady_clock::now();
    auto pr = client->prepare(*pspec);
    t1 = std::chrono::steady_clock::now();
    (void)k::launch(*client, *pr, pi, ring.whole(), acc.whole(), ws.whole(), mw.whole(), c1.whole(),
                    c2.whole(), 1, 0, 2, 1.0f, 0.0f);
    (void)client->wait_all();
    t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
      (void)k::launch(*client, *pr, pi, ring.whole(), acc.whole(), ws.whole(), mw.whole(),
                      c1.whole(), c2.whole(), 1, 0, 2, 1.0f, 0.0f);
    (void)client->wait_all();
    t3 = std::chrono::steady_clock::now();
    printf("pair   %-8s vulkan prepare %.2f s, first launch %.2f s, then %.3f s per launch\n", fn,
           secs(t0, t1), secs(t1, t2), secs(t2, t3) / 3);
    t0 = std::chrono::steady_clock::now();
    ptx = gpu::compile_offline(gpu::Backend::Cuda, *pspec);
    t1 = std::chrono::steady_clock::now();
    printf("pair   %-8s nvrtc %.2f s %s\n", fn, secs(t0, t1),
           ptx ? "ok" : ptx.error().debug().substr(0, 300).c_str());
  }
}
