#pragma once

// Version ordering is shared with the adapters (the plug-in installer), so it lives in base.
#include "base/SemanticVersion.hpp"
