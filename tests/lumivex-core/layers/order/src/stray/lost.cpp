// A folder the order does not name.
#include "peer/helper.hpp"
