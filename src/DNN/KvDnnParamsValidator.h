#pragma once

namespace kova {
namespace dnn {

// Validation of one record type: `static bool Validate(const T&)` checks the
// fields in a fixed order, logs the first failure at ERROR with a message
// starting "Illegal parameter: " and returns false. Each record type has its
// own specialisation; a type without one has no validator.
template<typename T>
struct DnnParamsValidator;

#define KOVA_DNN_DECLARE_PARAMS_VALIDATOR(Type)                                                                        \
    template<>                                                                                                         \
    struct DnnParamsValidator<Type> {                                                                                  \
        static bool Validate(const Type& params);                                                                      \
    }

} // namespace dnn
} // namespace kova
