// The plug-in's entry point: the one symbol the shared object exports. The
// host calls it once when it loads the plug-in.
//
// Nothing may unwind into the host: the entry point is noexcept and only calls
// the host's own (noexcept) functions and the registration, which is noexcept
// too.
#include <VapourSynth4.h>

#include "identity.hpp"
#include "registration.hpp"

static_assert(lumivex::vs::kPluginApiVersion == VS_MAKE_VERSION(4, 0));

VS_EXTERNAL_API(void)
VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi) noexcept {
  using namespace lumivex::vs;
  // The result is not examined: a host that refuses the identity refuses the
  // plug-in, and there is nothing further to undo.
  vspapi->configPlugin(kPluginIdentifier, kPluginNamespace, kPluginName, kPluginVersion,
                       kPluginApiVersion, kPluginFlags, plugin);
  register_filters(plugin, vspapi);
}
