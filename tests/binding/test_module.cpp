// check_status and the module's build order, tested with an embedded interpreter:
// check_status is not reachable from Python, and the registration order is easiest to
// read off the module dict straight after the initialiser ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding.hpp"

// The module's initialiser, declared so the environment can call it straight after starting the
// interpreter rather than importing the module by name.
extern "C" PyObject* PyInit__rodoviz(void);

namespace {

// One interpreter and one module for the whole test binary: gtest runs SetUp before the first test
// and TearDown after the last, so every test shares this module object and its dict.
class Interpreter : public ::testing::Environment {
public:
    void SetUp() override {
        Py_Initialize();
        // Py_Initialize must come first, since the initialiser builds its types and objects
        // through the C API, which needs a live interpreter.
        module_ = PyInit__rodoviz();
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        // The module reference is dropped while the interpreter still runs; Py_XDECREF also
        // accepts the null left by a failed initialiser.
        Py_XDECREF(module_);
        Py_FinalizeEx();
    }
    static PyObject* module_;
};
PyObject* Interpreter::module_ = nullptr;

// AddGlobalTestEnvironment takes ownership of the environment; the variable exists only so that
// registration happens during static initialisation, before any test runs.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The type is kept as a bare pointer after its reference is released and is only compared by
// identity with the expected exception type.
struct Raised {
    PyObject* type = nullptr;
    std::string message;
};

// Fetch and clear the pending exception, keeping its exact type and message.
Raised take_error() {
    Raised r;
    PyObject *type, *value, *tb;
    // PyErr_Fetch hands over three references and clears the error indicator, so the next test
    // does not start with this error pending.
    PyErr_Fetch(&type, &value, &tb);
    r.type = type;
    if (value != nullptr) {
        PyObject* s = PyObject_Str(value);
        if (s != nullptr) r.message = PyUnicode_AsUTF8(s);
        Py_XDECREF(s);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return r;
}

struct StatusCase {
    int status;
    const char* context;
    // A function, not a pointer: the cases are built at static initialisation, before SetUp
    // creates the interpreter and the module's own exception types, so the type is read only when
    // a test runs.
    PyObject* (*type)();
    const char* message;
};

PyObject* memory_error() { return PyExc_MemoryError; }
PyObject* value_error() { return PyExc_ValueError; }
PyObject* index_error() { return PyExc_IndexError; }

class CheckStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CheckStatus, RaisesMappedExceptionWithContext) {
    const StatusCase& c = GetParam();
    EXPECT_EQ(rodoviz::check_status(c.status, c.context), -1);
    ASSERT_NE(PyErr_Occurred(), nullptr);
    Raised r = take_error();
    EXPECT_EQ(r.type, c.type());
    EXPECT_EQ(r.message, c.message);
}

// Statuses 1 to 4 each have their own exception type; an unmapped code, 7 or -1 here, raises the
// module's general error and keeps its number in the message.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CheckStatus,
    ::testing::Values(
        StatusCase{1, "World.add_body", memory_error, "World.add_body: out of memory"},
        StatusCase{2, "World.add_joint", value_error, "World.add_joint: invalid argument"},
        StatusCase{3, "World.add_body", rodoviz::capacity_error_type, "World.add_body: capacity exceeded"},
        StatusCase{4, "World.remove_body", index_error, "World.remove_body: index out of range"},
        StatusCase{7, "World()", rodoviz::cubol_error_type, "World(): unknown error (status=7)"},
        StatusCase{-1, "World.snapshot", rodoviz::cubol_error_type, "World.snapshot: unknown error (status=-1)"}));

TEST(CheckStatusOk, LeavesErrorStateAlone) {
    EXPECT_EQ(rodoviz::check_status(0, "World()"), 0);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // A pending error is not cleared or replaced by an OK status.
    PyErr_SetString(PyExc_KeyError, "pending");
    EXPECT_EQ(rodoviz::check_status(0, "World()"), 0);
    // take_error also clears the KeyError, so it cannot reach the next test.
    EXPECT_EQ(take_error().type, PyExc_KeyError);
}

TEST(ModuleBuild, RegistersNamesInOrder) {
    PyObject* dict = PyModule_GetDict(Interpreter::module_);
    std::vector<std::string> names;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // PyDict_Next walks a dict in insertion order, so the list comes out in the order the
    // initialiser added the names.
    while (PyDict_Next(dict, &pos, &key, &value)) {
        std::string name = PyUnicode_AsUTF8(key);
        // rfind at position 0 is a prefix test; __version__ stays because the initialiser adds it
        // among its own names.
        if (name.rfind("__", 0) == 0 && name != "__version__") continue;  // module dunders
        names.push_back(name);
    }
    const std::vector<std::string> want = {
        "Vec3", "Quat", "RigidBody", "DistanceJoint", "Joint", "World", "WorldSnapshot",
        "CharacterMover", "Cubol", "ContactInfo", "RayHit", "BOX_KIND_AABB", "BOX_KIND_OBB",
        "Sphere", "Capsule", "ConvexHull", "Compound", "TriangleMesh", "HeightField",
        "HULL_MAX_VERTICES", "COMPOUND_MAX_CHILDREN", "MESH_MAX_TRIANGLES",
        "HEIGHTFIELD_MAX_ROWS", "HEIGHTFIELD_MAX_COLS", "CubolError", "CapacityError",
        "__version__", "step_worlds", "_restore", "_handle",
    };
    EXPECT_EQ(names, want);
}

// quat_from_object has no Python-level caller yet that takes a bare orientation, so its
// messages and its acceptance rules are pinned here.
struct QuatConvCase {
    const char* expr;
    PyObject* (*type)();
    const char* message;
};

PyObject* type_error() { return PyExc_TypeError; }
PyObject* no_error() { return nullptr; }

class QuatFromObject : public ::testing::TestWithParam<QuatConvCase> {};

TEST_P(QuatFromObject, ConvertsOrRaises) {
    const QuatConvCase& c = GetParam();
    PyObject* globals = PyModule_GetDict(Interpreter::module_);
    // Evaluated with the module dict as globals, so Quat and Vec3 in the expressions are the
    // module's own types.
    PyObject* obj = PyRun_String(c.expr, Py_eval_input, globals, globals);
    ASSERT_NE(obj, nullptr) << c.expr;
    cubol::Quat q{9, 9, 9, 9};
    int rc = rodoviz::quat_from_object(obj, &q);
    Py_DECREF(obj);
    if (c.type() == nullptr) {
        ASSERT_EQ(rc, 0) << c.expr;
        EXPECT_EQ(q.x, 0.0f);
        EXPECT_EQ(q.y, 0.0f);
        EXPECT_EQ(q.z, 0.0f);
        EXPECT_EQ(q.w, 2.0f);  // stored as given, not normalised
        return;
    }
    EXPECT_EQ(rc, -1);
    Raised r = take_error();
    EXPECT_EQ(r.type, c.type()) << c.expr;
    EXPECT_EQ(r.message, c.message) << c.expr;
    EXPECT_EQ(q.w, 9.0f);  // out untouched on failure
}

// A Quat, a list and a generator all convert, so an iterable without a length is accepted; the
// wrong-length message reports the length it found.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuatFromObject,
    ::testing::Values(
        QuatConvCase{"Quat(0, 0, 0, 2)", no_error, ""},
        QuatConvCase{"[0, 0, 0, 2]", no_error, ""},
        QuatConvCase{"(x for x in (0, 0, 0, 2.0))", no_error, ""},
        QuatConvCase{"Vec3()", type_error, "expected a Quat or a sequence of 4 numbers (x, y, z, w)"},
        QuatConvCase{"5", type_error, "expected a Quat or a sequence of 4 numbers (x, y, z, w)"},
        QuatConvCase{"(1, 2, 3)", value_error, "expected a sequence of 4 numbers, got length 3"},
        QuatConvCase{"[0] * 5", value_error, "expected a sequence of 4 numbers, got length 5"},
        QuatConvCase{"(0, 0, 'w', 1)", type_error, "must be real number, not str"}));

TEST(Vec3ToObject, MakesExactTypeWithValue) {
    PyObject* obj = rodoviz::vec3_to_object({1, 2, 3});
    ASSERT_NE(obj, nullptr);
    // Py_TYPE equality rejects subclasses, so this checks the exact type; the value is then read
    // back through vec3_from_object.
    EXPECT_EQ(Py_TYPE(obj), &rodoviz::Vec3Type);
    cubol::Vec3 back;
    ASSERT_EQ(rodoviz::vec3_from_object(obj, &back), 0);
    EXPECT_EQ(back.y, 2.0f);
    Py_DECREF(obj);
    PyObject* q = rodoviz::quat_to_object({0, 0, 0, 1});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Py_TYPE(q), &rodoviz::QuatType);
    Py_DECREF(q);
}

}  // namespace
