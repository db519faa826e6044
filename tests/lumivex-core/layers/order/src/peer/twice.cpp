#include "lumivex/core/twice.hpp"
