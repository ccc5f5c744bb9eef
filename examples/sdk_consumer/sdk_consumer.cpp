// Runs a model (.kova, or ONNX with the importer linked) through the C++
// interface of an installed Kova.
#include <cmath>
#include <cstdio>

#include "kovaapi/KvApiDnn.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sdk_consumer model.kova|model.onnx\n");
        return 2;
    }
    kovaapi::dnn::Model model;
    if (!model.Create(argv[1], kovaapi::dnn::Options())) {
        std::fprintf(stderr, "cannot load %s:\n%s\n", argv[1], model.LastError());
        return 1;
    }
    // Only the first input and the first output are used; a model without them gives null names,
    // and the check below then exits with 1 and no message.
    const char* inputName = model.Desc().GetInputName(0);
    const char* outputName = model.Desc().GetOutputName(0);
    const kovaapi::dnn::ModelDesc::TensorDesc* desc = inputName ? model.Desc().GetInputDesc(inputName) : nullptr;
    if (desc == nullptr || outputName == nullptr) return 1;

    kovaapi::TensorCpu input;
    // The buffer takes the model's own input shape and data kind, but the lines below read dims[2]
    // and dims[3] as height and width and fill h*w single bytes.
    if (!input.Create(desc->shape, desc->dataKind, nullptr)) return 1;
    const int h = desc->shape.dims[2], w = desc->shape.dims[3];
    unsigned char* pixels = static_cast<unsigned char*>(input.Ptr());
    // Fills the buffer with (i * 7) % 13, so values stay in 0..12; for example, i = 2 gives 1.
    for (int i = 0; i < h * w; ++i) pixels[i] = static_cast<unsigned char>((i * 7) % 13);

    kovaapi::dnn::SessionCpu session;
    kovaapi::TensorCpu output;
    // If creating the session, setting the input, running or fetching the output fails, the
    // program exits with 1 and later steps are skipped.
    if (!session.Create(model) || !session.SetInput(inputName, input) || !session.Run() ||
        !session.GetOutput(outputName, output))
        return 1;
    const float* values = static_cast<const float*>(output.Ptr());
    // The output is read as fp32 in the input's h x w order, and the check passes only if every
    // row sums to 1 within 1e-5.
    for (int r = 0; r < h; ++r) {
        double sum = 0;
        for (int j = 0; j < w; ++j) sum += values[r * w + j];
        if (std::fabs(sum - 1.0) > 1e-5) {
            std::fprintf(stderr, "row %d sums to %f\n", r, sum);
            return 1;
        }
    }
    std::printf("C++ interface: %s -> %s [%d x %d], rows sum to 1\n", inputName, outputName, h, w);
    return 0;
}
