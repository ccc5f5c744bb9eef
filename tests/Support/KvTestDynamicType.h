#pragma once

// The dynamic class of an object the tests hold through a smart pointer.
//
//   EXPECT_EQ(DynamicType(*kernel), typeid(DnnKernelArmConv2D));
//
// typeid(*pointer) evaluates the dereference, an operator call clang warns
// about (it cannot tell the call has no side effects): the object is bound
// to a plain reference first, whose typeid reads only the vtable.

#include <typeinfo>

namespace kova {
namespace test {

template<class T>
const std::type_info& DynamicType(const T& object) {
    return typeid(object);
}

} // namespace test
} // namespace kova
