// The plug-in's identity as the host records it.
//
// Owns: the identifier, namespace, display name and versions passed to the
// host's configPlugin. Depends on: nothing. Thread safety: constants.
#pragma once

namespace lumivex::vs {

// Reverse-domain identifier naming the maker and the product; hosts and
// scripts find the plug-in by it, so it never changes.
inline constexpr char kPluginIdentifier[] = "com.lumivex.lmx";
inline constexpr char kPluginNamespace[] = "lmx";
inline constexpr char kPluginName[] = "lumivex";
// A plain integer, not a packed major/minor pair.
inline constexpr int kPluginVersion = 1;
// Host plug-in API 4.0: the major number shifted left by 16 plus the minor.
inline constexpr int kPluginApiVersion = (4 << 16) | 0;
// Not modifiable: nothing may register functions into the namespace later.
inline constexpr int kPluginFlags = 0;

}  // namespace lumivex::vs
