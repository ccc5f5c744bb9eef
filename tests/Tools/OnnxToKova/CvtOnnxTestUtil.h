#pragma once

// What the converter tests share: a graph prepared as the import prepares
// it (fixed inputs from the registry), one node converted through the
// registered factory of its op type, and typed initializers the graph
// builder lacks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OnnxTestGraph.h"
#include "Tools/OnnxToKova/OnnxConverter.h"
#include "Tools/OnnxToKova/OnnxModel.h"

namespace kova {
namespace onnxtokova {
namespace test {

// An initializer of any element type from raw little-endian values.
template<typename T>
onnx::TensorProto* RawInit(GraphBuilder& g, const std::string& name, int type, const std::vector<T>& values,
                           const std::vector<int64_t>& dims = {}) {
    onnx::TensorProto* tensor = g.Graph().add_initializer();
    tensor->set_name(name);
    tensor->set_data_type(type);
    for (int64_t d : dims) tensor->add_dims(d);
    std::string raw(values.size() * sizeof(T), '\0');
    if (!values.empty()) std::memcpy(&raw[0], values.data(), raw.size());
    tensor->set_raw_data(raw);
    return tensor;
}

// Runs in an emptied folder of the test build while alive: verbose
// conversions write their weight dumps into the working directory.
class ScopedDumpDir {
public:
    explicit ScopedDumpDir(const std::string& name) : mDir(std::string(KOVA_TEST_BINARY_DIR) + "/" + name) {
        std::system(("rm -rf '" + mDir + "'").c_str());
        EXPECT_EQ(mkdir(mDir.c_str(), 0755), 0);
        EXPECT_NE(getcwd(mOld, sizeof(mOld)), nullptr);
        EXPECT_EQ(chdir(mDir.c_str()), 0);
    }
    ~ScopedDumpDir() {
        EXPECT_EQ(chdir(mOld), 0);
        std::system(("rm -rf '" + mDir + "'").c_str());
    }
    ScopedDumpDir(const ScopedDumpDir&) = delete;
    ScopedDumpDir& operator=(const ScopedDumpDir&) = delete;

    std::string Path(const std::string& file) const { return mDir + "/" + file; }
    bool Exists(const std::string& file) const {
        struct stat info {};
        return stat(Path(file).c_str(), &info) == 0;
    }

private:
    std::string mDir;
    char mOld[4096] = {};
};

class ConverterTest : public ::testing::Test {
protected:
    // opset <= 0: the model has no opset entry.
    bool Prepare(GraphBuilder& g, int opset = 13) {
        onnx::ModelProto proto;
        *proto.mutable_graph() = g.Graph();
        if (opset > 0) {
            auto* entry = proto.add_opset_import();
            entry->set_domain("");
            entry->set_version(opset);
        }
        return Prepare(proto);
    }
    bool Prepare(const onnx::ModelProto& proto) {
        mModel.reset(new OnnxModel(false, mRegistry.mOpNumFixedInputs));
        Status status = mModel->Load(proto);
        EXPECT_TRUE(status.IsOk()) << status.FullDesc();
        return status.IsOk();
    }
    bool PrepareFile(const std::string& name) {
        std::ifstream file(std::string(KOVA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        onnx::ModelProto proto;
        EXPECT_TRUE(!bytes.empty() && proto.ParseFromString(bytes)) << name;
        return !bytes.empty() && proto.ParseFromString(bytes) && Prepare(proto);
    }

    CvtOnnxBase::Context ContextOf(size_t nodeIndex, bool verbose = false) {
        CvtOnnxBase::Context context;
        context.mpDnnModel = &mDnnModel;
        context.mpNode = &mModel->mNodes.at(nodeIndex);
        context.mpOnnxModel = mModel.get();
        context.mpRWTensorIndices = &mModel->mRWTensorIndices;
        context.mpWeightIndices = &mWeightIndices;
        context.mNodeIndex = nodeIndex;
        context.mpShapeSteps = &mShapeSteps;
        context.mVerbose = verbose;
        return context;
    }
    // The converter the registry builds for node i.
    std::unique_ptr<CvtOnnxBase> Create(size_t nodeIndex, bool verbose = false) {
        const std::string& opType = mModel->mNodes.at(nodeIndex).op_type();
        auto creator = mRegistry.mOpCvtCreators.find(opType);
        if (creator == mRegistry.mOpCvtCreators.end()) {
            ADD_FAILURE() << "no converter registered for " << opType;
            return nullptr;
        }
        return std::unique_ptr<CvtOnnxBase>(creator->second(ContextOf(nodeIndex, verbose)));
    }
    bool ConvertNode(size_t nodeIndex, bool verbose = false) {
        std::unique_ptr<CvtOnnxBase> converter = Create(nodeIndex, verbose);
        return converter && converter->Convert();
    }
    const dnn::DnnOperator& LastOperator() const { return mDnnModel.operators.back(); }

    std::vector<int> Indices(const Names& names) const {
        std::vector<int> indices;
        for (const auto& name : names) indices.push_back(mModel->mRWTensorIndices.at(name));
        return indices;
    }

    OnnxConverter mRegistry{false};
    std::unique_ptr<OnnxModel> mModel;
    dnn::DnnModel mDnnModel;
    std::map<std::string, int> mWeightIndices;
    std::vector<CvtOnnxBase::PendingShapeStep> mShapeSteps; // left for after the shapes
};

} // namespace test
} // namespace onnxtokova
} // namespace kova
