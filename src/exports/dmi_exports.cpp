#include "exports/boundary.h"
