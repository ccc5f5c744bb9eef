// The headers nearly every test file parses: GoogleTest, the standard library
// and the tensor support. Every test area precompiles them once
// (kova_test_area in cmake/KovaTesting.cmake) instead of parsing them again in
// each of its files: they are most of a test file's compile time. Test files
// still include what they use; this header only makes that cheap.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"
