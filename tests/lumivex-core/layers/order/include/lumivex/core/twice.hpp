// A public header implemented in two folders.
#pragma once
