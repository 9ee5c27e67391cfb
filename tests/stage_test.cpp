#include <gtest/gtest.h>

#include "stage/Stage.h"

TEST(Stage, Builds) { SUCCEED(); }
