// A public header that top implements: it counts with top.
#pragma once
