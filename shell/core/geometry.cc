#include "shell/core/geometry.h"
