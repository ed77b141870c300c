// Placeholder until its tests are written.
#include <gtest/gtest.h>
