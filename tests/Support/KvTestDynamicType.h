#pragma once

// The dynamic class of an object a test reaches through a pointer or an
// accessor call.
//
//   EXPECT_EQ(DynamicType(*kernel), typeid(DnnKernelArmConv2D));
//   EXPECT_EQ(DynamicType(portfolio.Strategy()), typeid(Gpt2Strategy));
//
// typeid of a polymorphic expression with a call in it (a smart pointer's
// operator*, an accessor) evaluates the call, which clang reports as a
// possible slip: the helper takes the object as a plain reference first,
// whose typeid reads only the object's class.

#include <typeinfo>

namespace kova {
namespace test {

template<class T>
const std::type_info& DynamicType(const T& object) {
    return typeid(object);
}

} // namespace test
} // namespace kova
