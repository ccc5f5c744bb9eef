#pragma once

// The data-kind and shape rules the six convolution kinds share, one per
// dimensionality, parameterised by whether the convolution is transposed.

#include <string>
#include <vector>

#include "DNN/KvDnnOperator.h"

namespace kova {
namespace dnn {

class DnnWorkspace;

bool CalcDataKindForConv1DOrTranspose(const DnnOperator& op, bool transposed,
                                      std::vector<DnnReadWriteOperand>& readWrite, int& dataKind);
bool CalcDataKindForConv2DOrTranspose(const DnnOperator& op, bool transposed,
                                      std::vector<DnnReadWriteOperand>& readWrite, int& dataKind);
bool CalcDataKindForConv3DOrTranspose(const DnnOperator& op, bool transposed,
                                      std::vector<DnnReadWriteOperand>& readWrite, int& dataKind);

bool CalcShapeForConv1DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace);
bool CalcShapeForConv2DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace);
bool CalcShapeForConv3DOrTranspose(const DnnOperator& op, bool transposed, OpStats& stats, bool accumulate,
                                   DnnWorkspace& workspace);

// Type and description strings of a convolution of any dimensionality.
void FormatConv1D(const DnnOperator& op, const DnnOpConv1DParams& p, std::string& type, std::string& desc);
void FormatConv2D(const DnnOperator& op, const DnnOpConv2DParams& p, std::string& type, std::string& desc);
void FormatConv3D(const DnnOperator& op, const DnnOpConv3DParams& p, std::string& type, std::string& desc);

} // namespace dnn
} // namespace kova
