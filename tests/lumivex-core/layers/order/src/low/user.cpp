// Low reaches top through its public header, and its peer beside it.
#include "lumivex/core/values.hpp"
#include "peer/helper.hpp"
