// One filter's arguments read from the host's map, exactly as the host holds
// them, before anything is checked.
//
// Owns: read_host_args. Depends on: the host's API v4 header, filter_kind.hpp
// and arguments.hpp (the table it reads by, HostArgs). Thread safety: reads
// the map only; the host lets one thread use a map at a time.
#pragma once

#include <VapourSynth4.h>

#include "arguments.hpp"
#include "filter_kind.hpp"

namespace lumivex::vs {

// Every argument of the filter's registered argument string but the clip, at
// index 0 of its key, in the string's order; an unset key stays absent, and
// the other filter's arguments are always absent. The texts borrow the map's
// bytes, so the map must outlive the result.
HostArgs read_host_args(const VSAPI* api, const VSMap* in, FilterKind kind);

}  // namespace lumivex::vs
