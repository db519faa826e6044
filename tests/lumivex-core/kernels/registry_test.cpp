// The kernel registry without a device: every kernel file of the engine has
// an entry and its comparisons with a CPU reference, every record is described or refused as the
// registry says and has a text, every compile-time field enters the key and the text, every
// described record compiles to SPIR-V with shaderc into a module that passes the checks every
// fresh module meets, and its module passes the interface check in both forms a client compiles.
#include "lumivex-core/kernels/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "lumivex-core/kernels/nl4d_kernel_sets.hpp"
#include "support/spirv_check.hpp"
#include "support/spirv_interface_check.hpp"

namespace lumivex::test::kernels {
namespace {

namespace fs = std::filesystem;

// The engine's kernel files: the headers below kernels/ that declare a
// record naming its kernel (kernels/common/kernel.hpp).
std::set<std::string> kernel_files() {
  const fs::path src = fs::path(LUMIVEX_SOURCE_DIR) / "lumivex-core" / "src";
  std::set<std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(src / "kernels")) {
    if (!f.is_regular_file() || f.path().extension() != ".hpp") continue;
    std::ifstream in(f.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("  using Kernel = ") != std::string::npos) {
      out.insert(f.path().lexically_relative(src).generic_string());
    }
  }
  return out;
}

TEST(KernelRegistry, EveryKernelFileHasAnEntry) {
  const auto files = kernel_files();
  // The scan itself must see the kernels, or the comparison proves nothing.
  ASSERT_GE(files.size(), 30u);
  std::set<std::string> listed;
  for (const KernelEntry& e : kernel_registry()) {
    EXPECT_TRUE(listed.insert(e.header).second) << e.header << " is listed twice";
    EXPECT_FALSE(e.records.empty()) << e.header << " has no record";
  }
  for (const std::string& f : files) {
    EXPECT_TRUE(listed.contains(f)) << f << " declares a kernel but has no registry entry";
  }
  for (const std::string& l : listed) {
    EXPECT_TRUE(files.contains(l)) << l << " is listed but declares no kernel";
  }
}

// Each kernel comes with its comparisons against a CPU reference, which the
// registry's runner (references_test.cpp) runs on every device; a kernel
// without one fails here.
TEST(KernelRegistry, EveryKernelHasItsReferenceChecks) {
  std::set<std::string> names;
  for (const KernelEntry& e : kernel_registry()) {
    SCOPED_TRACE(e.header);
    EXPECT_FALSE(e.references.empty()) << "no comparison with a CPU reference";
    for (const ReferenceCheck& c : e.references) {
      EXPECT_TRUE(c.run) << c.name;
      EXPECT_TRUE(names.insert(e.header + " " + c.name).second) << c.name << " is listed twice";
    }
  }
}

// A kernel built in forms (its kernel declares `using Form`) lists the direct
// and the fewer-reads form and the member of the forms record that chooses
// between them, describes a record in each, and has checks the runner runs
// in every form; every record's form is one its entry lists.
TEST(KernelRegistry, EveryFormIsListedDescribedAndChecked) {
  const fs::path src = fs::path(LUMIVEX_SOURCE_DIR) / "lumivex-core" / "src";
  const std::vector<core::kernels::DeviceForm> both = {core::kernels::DeviceForm::Direct,
                                                       core::kernels::DeviceForm::FewerReads};
  size_t with_forms = 0;
  for (const KernelEntry& e : kernel_registry()) {
    SCOPED_TRACE(e.header);
    std::ifstream in(src / e.header);
    std::stringstream text;
    text << in.rdbuf();
    const bool has_forms = text.str().find("  using Form = ") != std::string::npos;
    ASSERT_FALSE(e.forms.empty());
    EXPECT_EQ(e.forms.front(), core::kernels::DeviceForm::Direct);
    for (const KernelRecord& r : e.records) {
      const auto form = r.form.value_or(core::kernels::DeviceForm::Direct);
      EXPECT_NE(std::find(e.forms.begin(), e.forms.end(), form), e.forms.end())
          << r.label << ": a form the entry does not list";
    }
    if (!has_forms) {
      EXPECT_EQ(e.forms.size(), 1u) << "forms listed for a kernel without forms";
      continue;
    }
    ++with_forms;
    EXPECT_EQ(e.forms, both) << "a kernel built in forms lists them";
    EXPECT_NE(e.chosen_by, nullptr) << "no member of the forms record chooses its form";
    for (const core::kernels::DeviceForm f : e.forms) {
      EXPECT_TRUE(std::any_of(e.records.begin(), e.records.end(),
                              [&](const KernelRecord& r) {
                                return r.form.value_or(core::kernels::DeviceForm::Direct) == f &&
                                       !r.refusal;
                              }))
          << "no record described in the " << core::kernels::to_text(f) << " form";
    }
    EXPECT_TRUE(std::any_of(e.references.begin(), e.references.end(), [](const ReferenceCheck& c) {
      return c.in_every_form;
    })) << "no reference check runs in every form";
  }
  // The scan must see the kernels with forms, or the property proves nothing.
  EXPECT_GE(with_forms, 9u);
}

// Every buffer's table entry carries the extent a launch checks its view
// against, so a short view is refused by name instead of read past its end.
TEST(KernelRegistry, EveryBufferHasAnExtent) {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      for (const std::string& b : r.unchecked) ADD_FAILURE() << r.label << ": " << b;
    }
  }
}

// A refused record is refused for its reason, and still has a text (a
// diagnostic names what was refused).
TEST(KernelRegistry, RecordsAreDescribedOrRefusedAsListed) {
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      SCOPED_TRACE(r.label);
      EXPECT_EQ(r.spec.has_value(), !r.refusal)
          << (r.spec ? std::string("described") : r.spec.error().chain());
      if (r.refusal && !r.spec) {
        EXPECT_NE(r.spec.error().message().find(*r.refusal), std::string::npos)
            << r.spec.error().message();
      }
      EXPECT_FALSE(r.text.empty());
      EXPECT_EQ(static_cast<bool>(r.round_trip), !r.refusal);
    }
  }
}

// Every compile-time field of a record's table selects its own kernel: the
// record with the field changed, where its kernel describes it, has a key of
// its own, and its text shows the change. A field left out of the key would
// let two records share one compiled kernel.
TEST(KernelRegistry, EveryCompileTimeFieldEntersTheKeyAndTheText) {
  size_t described = 0;
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      if (r.refusal) continue;
      SCOPED_TRACE(r.label);
      const gpu::KernelKey key = r.spec->key();
      for (const Variation& v : r.variations()) {
        EXPECT_NE(v.text, r.text) << v.change;
        if (!v.spec) continue;
        ++described;
        EXPECT_NE(v.spec->key(), key) << v.change;
      }
    }
  }
  // The changes must reach kernels, or the property proves nothing.
  EXPECT_GT(described, 1000u);
}

// No two records of the registry share a compiled kernel (its key with its
// aliasing), so each row stands for a kernel of its own.
TEST(KernelRegistry, NoTwoRecordsShareAKernel) {
  std::map<std::string, std::string> seen;
  for (const KernelEntry& e : kernel_registry()) {
    for (const KernelRecord& r : e.records) {
      if (r.refusal) continue;
      const auto [at, added] = seen.emplace(r.spec->key(r.alias_mask).hex(), r.label);
      EXPECT_TRUE(added) << r.label << " compiles the kernel of " << at->second;
    }
  }
}

TEST(KernelRegistry, EveryKernelCompilesToSpirv) {
  std::vector<KernelRecord> described;
  for (KernelEntry& e : kernel_registry()) {
    for (KernelRecord& r : e.records) {
      if (!r.refusal) described.push_back(std::move(r));
    }
  }
  test::expect_every_kernel_compiles_to_spirv(described);
}

// Buffers bound and reached by address: a module that failed the interface
// check could not be built.
TEST(KernelRegistry, EveryKernelsModulePassesTheInterfaceCheckInBothForms) {
  std::vector<KernelRecord> described;
  for (KernelEntry& e : kernel_registry()) {
    for (KernelRecord& r : e.records) {
      if (!r.refusal) described.push_back(std::move(r));
    }
  }
  ASSERT_GT(described.size(), 100u);
  test::expect_every_kernel_passes_its_interface_check(described);
}

// The same for the kernel sets NL4D streams build on Vulkan (the branching
// searches), whose sizes the registry's records do not reach.
TEST(KernelRegistry, EveryNl4dKernelsModulePassesTheInterfaceCheckInBothForms) {
  struct Row {
    std::string label;
    std::optional<gpu::KernelSpec> spec;
  };
  std::vector<Row> rows;
  for (const Nl4dKernelSet& set : nl4d_kernel_sets()) {
    if (set.counted) continue;
    ASSERT_TRUE(set.specs.has_value()) << set.specs.error().chain();
    for (const gpu::KernelSpec& spec : *set.specs) {
      rows.push_back({.label = set.label + ", " + spec.name, .spec = spec});
    }
  }
  ASSERT_FALSE(rows.empty());
  test::expect_every_kernel_passes_its_interface_check(rows);
}

}  // namespace
}  // namespace lumivex::test::kernels
