#include "lumivex/core/values.hpp"
