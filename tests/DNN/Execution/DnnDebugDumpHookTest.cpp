// The debug dump hook: file names, the log of each operator, the dumped
// tensors, and the index script, whose names must read back exactly
// whatever characters a model file put into them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DNN/DnnTestLog.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnExecution.h"
#include "ExecTestKernels.h"
#include "Foundation/KvDebug.h"
#include "Support/KvTestNpy.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace dnn_debug_dump_hook_test {

using kova::test::MakeTensorOf;
using kova::test::OpTester;

using DumpHook = DnnDebugDumpHook<DnnCpuDevice>;

// A fresh folder that is both the debug documents folder and the current
// directory (where the index script goes) for the test's lifetime.
class DumpFolder {
public:
    DumpFolder() {
        char pattern[] = "/tmp/kova_dump_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        mPath = made != nullptr ? made : "/tmp";
        char cwd[4096];
        mSavedCwd = getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "/tmp";
        EXPECT_EQ(chdir(mPath.c_str()), 0);
        KvDebug::SetDebugDocumentsDirectory(mPath + "/");
    }
    ~DumpFolder() {
        KvDebug::SetDebugDocumentsDirectory("");
        if (chdir(mSavedCwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << mSavedCwd;
        const std::string command = "rm -rf '" + mPath + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << mPath;
    }
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    bool Exists(const std::string& name) const { return std::ifstream(File(name)).good(); }

private:
    std::string mPath;
    std::string mSavedCwd;
};

// x -> act0 -> t0 -> act1 -> t1 with the given operand names.
void Chain(OpTester& t, const std::string& mid, const std::string& out) {
    t.RegisterKernel<AddOneKernel>();
    const int x =
        t.AddInput("x", MakeTensorOf<float>({1, 1, 2, 2}, StorageDataKindFloat32, std::vector<float>{1, 2, 3, 4}));
    const int a = t.AddOutput(mid);
    const int b = t.AddOutput(out);
    t.SetOperator(OperatorKindActivation, "act0", {x}, {a});
    t.SetOperator(OperatorKindActivation, "act1", {a}, {b});
}

TEST(DnnDebugDumpHook, FileNames) {
    DumpHook hook;
    EXPECT_TRUE(hook.mEnabled);
    hook.mPrefix = "KovaDump";
    EXPECT_EQ(hook.DumpFileName(12, "Output", 1), "KovaDump_Op_12_Output_1.npy");
    EXPECT_EQ(hook.DumpFileName(0, "Input", 0), "KovaDump_Op_0_Input_0.npy");
    hook.mPrefix.clear();
    EXPECT_EQ(hook.DumpFileName(3, "Input", 2), "Op_3_Input_2.npy");
}

TEST(DnnDebugDumpHook, DumpsEveryOperatorsTensorsAndLogsThem) {
    DumpFolder folder;
    Probe::Reset();
    OpTester t;
    Chain(t, "mid", "out");
    const Status created = t.CreateExecution();
    ASSERT_TRUE(created.IsOk()) << created.FullDesc();
    DumpHook hook;
    hook.mPrefix = "KovaDump";
    t.Hook() = &hook;
    InfoCapture info;
    ASSERT_TRUE(t.Run().IsOk());

    const std::vector<std::string> want = {
        "Op[0]: None", "{", "    Name: act0", "    Desc: -", "\n    Dump: input[0]", "\n    Dump: output[0]", "}",
        "Op[1]: None", "{", "    Name: act1", "    Desc: -", "\n    Dump: input[0]", "\n    Dump: output[0]", "}",
    };
    EXPECT_EQ(info.Lines(), want);

    // Inputs and outputs of each operator, with the values they had.
    const struct {
        const char* file;
        std::vector<float> values;
    } files[] = {{"KovaDump_Op_0_Input_0.npy", {1, 2, 3, 4}},
                 {"KovaDump_Op_0_Output_0.npy", {2, 3, 4, 5}},
                 {"KovaDump_Op_1_Input_0.npy", {2, 3, 4, 5}},
                 {"KovaDump_Op_1_Output_0.npy", {3, 4, 5, 6}}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        kova::test::NpyArray array;
        ASSERT_TRUE(kova::test::LoadNpy(folder.File(f.file), array));
        EXPECT_EQ(array.shape, (std::vector<int64_t>{1, 1, 2, 2}));
        EXPECT_EQ(array.As<float>(), f.values);
    }

    // Only outputs are listed.
    ASSERT_EQ(hook.mTensorInfos.size(), 2u);
    EXPECT_EQ(hook.mTensorInfos[0].name, "mid");
    EXPECT_EQ(hook.mTensorInfos[0].fileName, "KovaDump_Op_0_Output_0.npy");
    EXPECT_EQ(hook.mTensorInfos[0].layoutName, "NoLayout");
    ASSERT_TRUE(hook.DumpTensorInfosToPython());
    std::ifstream script(folder.File("KovaDump_TensorInfos.py"));
    std::stringstream text;
    text << script.rdbuf();
    EXPECT_EQ(text.str(), "#!/usr/bin/env python\n\ndef GetTensorInfos():\n  return TensorInfos\n\nTensorInfos = []\n\n"
                          "TensorInfos.append(['mid', 'KovaDump_Op_0_Output_0.npy', 'NoLayout'])\n"
                          "TensorInfos.append(['out', 'KovaDump_Op_1_Output_0.npy', 'NoLayout'])\n");
}

// The script names the logical layout of each output's physical layout.
TEST(DnnDebugDumpHook, RecordsTheLogicalLayoutOfEachOutput) {
    DumpFolder folder;
    Probe::Reset();
    OpTester t;
    Chain(t, "mid", "out");
    ASSERT_TRUE(t.Run().IsOk());
    DnnWorkspace& workspace = t.Execution().Workspace();
    DnnKernelBase& kernel = *t.Compilation().GetDnnKernel(0);
    const int output = kernel.Operator().outputs[0];
    const struct {
        int layout;
        const char* name;
    } cases[] = {{TensorLayoutKindNCHW, "NCHW"}, {TensorLayoutKindNHWC, "NHWC"}, {TensorLayoutKindNCS, "NCS"}};
    for (const auto& c : cases) {
        DumpHook hook;
        workspace.ReadWriteOperands()[output].physcLayout.layoutKind = c.layout;
        ASSERT_TRUE(hook.AfterExecute(kernel, workspace));
        ASSERT_EQ(hook.mTensorInfos.size(), 1u);
        EXPECT_EQ(hook.mTensorInfos[0].layoutName, c.name);
        EXPECT_EQ(hook.mTensorInfos[0].name, "mid");
    }
}

TEST(DnnDebugDumpHook, EmptyPrefixNamesFilesFromTheOperator) {
    DumpFolder folder;
    Probe::Reset();
    OpTester t;
    Chain(t, "mid", "out");
    DumpHook hook;
    t.Hook() = &hook;
    ASSERT_TRUE(t.Run().IsOk());
    EXPECT_TRUE(folder.Exists("Op_0_Input_0.npy"));
    EXPECT_TRUE(folder.Exists("Op_1_Output_0.npy"));
    ASSERT_TRUE(hook.DumpTensorInfosToPython());
    EXPECT_TRUE(folder.Exists("_TensorInfos.py"));
}

TEST(DnnDebugDumpHook, UnwritableFilesFailTheRun) {
    Probe::Reset();
    OpTester t;
    Chain(t, "mid", "out");
    DumpHook hook;
    hook.mPrefix = "KovaDump";
    t.Hook() = &hook;
    KvDebug::SetDebugDocumentsDirectory("/nonexistent/folder/");
    const Status status = t.Run();
    KvDebug::SetDebugDocumentsDirectory("");
    EXPECT_TRUE(kova::test::FailsWith(status, 0x8002001C, "Hook failed before executing kernel for Op[0]"));
    EXPECT_TRUE(Probe::executed.empty());

    hook.mPrefix = "/nonexistent/folder/KovaDump";
    EXPECT_FALSE(hook.DumpTensorInfosToPython());
}

// Mend: names are written as escaped Python literals. Written raw, a name
// from a model file could end its string and run code when the script is
// loaded; the names must also read back exactly.
TEST(DnnDebugDumpHook, ScriptNamesReadBackExactly) {
    DumpFolder folder;
    const std::vector<std::string> names = {
        "it's",
        "back\\slash",
        "new\nline",
        "'); import os; os.system('touch pwned'); (['",
        "tab\there\r\x01\x7f",
        "caf\xc3\xa9 \xe2\x82\xac",        // valid UTF-8 passes through
        "bad \xff\xc3 bytes \xed\xa0\x80", // invalid UTF-8 comes back byte for byte
        "",
    };
    DumpHook hook;
    hook.mPrefix = "KovaDump";
    for (const std::string& name : names) hook.mTensorInfos.push_back({name, "f.npy", "NCHW"});
    ASSERT_TRUE(hook.DumpTensorInfosToPython());

    // Run the script as Python would, then print every name as hex of its
    // bytes; and check through ast that each entry is one plain literal list.
    const std::string reader = folder.File("read.py");
    {
        std::ofstream py(reader);
        py << "import ast, runpy, sys\n"
              "src = open(sys.argv[1], 'rb').read()\n"
              "tree = ast.parse(src)\n"
              "for node in tree.body[3:]:\n"
              "    call = node.value\n"
              "    assert isinstance(node, ast.Expr) and call.func.attr == 'append', ast.dump(node)\n"
              "    ast.literal_eval(call.args[0])\n"
              "infos = runpy.run_path(sys.argv[1])['GetTensorInfos']()\n"
              "for name, file, layout in infos:\n"
              "    print(name.encode('utf-8', 'surrogateescape').hex())\n";
    }
    const std::string out = folder.File("names.txt");
    const std::string command =
        std::string(KOVA_PYTHON) + " " + reader + " " + folder.File("KovaDump_TensorInfos.py") + " > " + out + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(out).rdbuf();
    EXPECT_FALSE(folder.Exists("pwned"));

    std::ifstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        std::string hex;
        char digits[3];
        for (const char c : names[k]) {
            std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
            hex += digits;
        }
        EXPECT_EQ(got[k], hex) << "name " << k;
    }
}

} // namespace dnn_debug_dump_hook_test
} // namespace test
} // namespace dnn
} // namespace kova
