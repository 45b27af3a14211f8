// The extension module kxpng._kxpng: the plug-in's decoding as numpy arrays and Python
// exceptions. The GIL is released while the plug-in decodes and while its rows are converted,
// so threads decode in parallel; Python objects are made only with the GIL held.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
// Must come before the numpy include, where it hides the API deprecated as of NumPy 1.7.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "decoder.h"
#include "info_report.h"

namespace kxpy {
namespace {

// The plug-in, bound once by pngdib's loader: the module's decoding, descriptions and BMP
// files all go through it.
std::unique_ptr<pngdib::Plugin> g_plugin;
// Both exception classes are null until py_load stores them, each with a reference owned by the
// module.
PyObject *g_damaged = nullptr; // kxpng.DamagedImage
PyObject *g_not_png = nullptr; // kxpng.NotPNG

// What a source argument names: a path (str or os.PathLike, as the file system encodes it) or
// the bytes of a file (any object with the buffer protocol), held for the call.
struct SourceArg {
    std::string path; // empty for bytes
    Py_buffer view{};
    // Set only once PyObject_GetBuffer has succeeded, so the destructor releases a view only if
    // one is held. That release needs the GIL, so a SourceArg must be destroyed with the GIL held.
    bool isBytes = false;
    ~SourceArg() {
        if (isBytes)
            PyBuffer_Release(&view);
    }
    bool parse(PyObject *arg) {
        // A bytes object is taken as file contents, although PyUnicode_FSConverter would also
        // accept it as a path.
        if (PyObject_CheckBuffer(arg) && !PyUnicode_Check(arg)) {
            // PyBUF_SIMPLE asks for one contiguous run of bytes; an exporter that cannot give it
            // raises here. While the view is held a bytearray cannot be resized, so the pointer
            // stays valid with the GIL released.
            if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) != 0)
                return false;
            isBytes = true;
            return true;
        }
        PyObject *encoded = nullptr;
        if (!PyUnicode_FSConverter(arg, &encoded))
            return false;
        // The path is copied, so the encoded object can be dropped at once and the path used
        // without the GIL.
        path.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
        return true;
    }
    std::string label() const { return isBytes ? "" : path + ": "; }
};

// Without an argument, or with None, given is false and mode is just a placeholder; callers then
// keep to the image's own mode.
bool parse_mode(PyObject *arg, bool &given, Mode &mode) {
    mode = Mode::RGB;
    given = arg && arg != Py_None;
    if (!given)
        return true;
    // Anything but a string leaves text null, matches no name and ends in the same ValueError as
    // an unknown name. The comparison is exact, so "rgb" is refused.
    const char *text = PyUnicode_Check(arg) ? PyUnicode_AsUTF8(arg) : nullptr;
    static const std::pair<const char *, Mode> modes[] = {{"L", Mode::L},
                                                          {"LA", Mode::LA},
                                                          {"RGB", Mode::RGB},
                                                          {"RGBA", Mode::RGBA}};
    for (const auto &[name, m] : modes)
        if (text && std::strcmp(text, name) == 0) {
            mode = m;
            return true;
        }
    PyErr_Format(PyExc_ValueError, "mode must be \"L\", \"LA\", \"RGB\" or \"RGBA\", not %R", arg);
    return false;
}

const char *mode_name(Mode mode) {
    // Indexed by the numeric value of Mode, so the names must stay in the order of its
    // enumerators.
    static const char *const names[] = {"L", "LA", "RGB", "RGBA"};
    return names[static_cast<int>(mode)];
}

// An array for `rows` rows of the decoder's pixels: (rows, width) for L, else
// (rows, width, channels).
PyObject *new_rows(const Decoder &d, std::uint32_t rows) {
    const unsigned c = channels_of(d.mode());
    // 100 rows of a 640-pixel image have shape (100, 640) in L and (100, 640, 3) in RGB.
    // PyArray_SimpleNew leaves the contents uninitialised but lays rows out without gaps, as
    // Decoder::read writes them.
    npy_intp dims[3] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(d.width()),
                        static_cast<npy_intp>(c)};
    return PyArray_SimpleNew(c == 1 ? 2 : 3, dims, NPY_UINT8);
}

// Raises the failure as its Python exception. `rows` (may be null) and `firstRow` go with a
// DamagedImage.
void raise_failure(const Failure &f, const SourceArg &src, PyObject *rows, std::uint32_t firstRow) {
    switch (f.kind) {
    case Failure::Io:
    case Failure::TooLarge: {
        // An oversized file has no system error of its own, so it is raised as an OSError with
        // EFBIG.
        const int err = f.kind == Failure::Io ? f.errnum : EFBIG;
        const std::string text = f.kind == Failure::Io ? std::strerror(err) : f.message;
        // Given an errno, OSError may build a subclass, such as FileNotFoundError for ENOENT, so
        // the exception is raised below under its actual type. The "N" format hands over the
        // reference to the decoded path; if decoding failed, the call returns null with that error
        // set.
        PyObject *exc =
            src.isBytes
                ? PyObject_CallFunction(PyExc_OSError, "is", err, text.c_str())
                : PyObject_CallFunction(PyExc_OSError, "isN", err, text.c_str(),
                                        PyUnicode_DecodeFSDefaultAndSize(src.path.data(),
                                                                         static_cast<Py_ssize_t>(
                                                                             src.path.size())));
        if (exc) {
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
            // PyErr_SetObject took its own reference, so the local one is given up.
            Py_DECREF(exc);
        }
        return;
    }
    case Failure::NotPng:
        PyErr_SetString(g_not_png, (src.label() + f.message).c_str());
        return;
    case Failure::NoMemory:
        PyErr_SetString(PyExc_MemoryError, (src.label() + f.message).c_str());
        return;
    default:
        break;
    }
    // "O" adds a reference for the dictionary, so the caller still owns rows and releases it
    // itself.
    PyObject *kwargs = Py_BuildValue("{sOsI}", "rows", rows ? rows : Py_None, "first_row", firstRow);
    PyObject *args = Py_BuildValue("(s)", (src.label() + f.message).c_str());
    // If either argument could not be built, or the call fails, the Python error from that step is
    // left standing.
    PyObject *exc = kwargs && args ? PyObject_Call(g_damaged, args, kwargs) : nullptr;
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    if (exc) {
        PyErr_SetObject(g_damaged, exc);
        Py_DECREF(exc);
    }
}

bool open_decoder(Decoder &d, const SourceArg &src, Failure &f) {
    bool ok;
    // The macro pair opens and closes a brace scope, hence ok is declared outside it. Between the
    // two only C++ state is used: the decoder, the failure, and the path or buffer that src keeps
    // alive.
    Py_BEGIN_ALLOW_THREADS;
    ok = src.isBytes ? d.open_bytes(static_cast<const std::uint8_t *>(src.view.buf),
                                    static_cast<std::uint64_t>(src.view.len), f)
                     : d.open_path(src.path, f);
    Py_END_ALLOW_THREADS;
    return ok;
}

// Decodes the next `count` rows into a new array. On damage raises DamagedImage with the
// rows that decoded and returns null.
PyObject *read_rows(Decoder &d, const SourceArg &src, std::uint32_t count) {
    // Remembered now because reading moves next_row; DamagedImage reports this as the row its
    // array starts at.
    const std::uint32_t first = d.next_row();
    count = std::min(count, d.height() - first);
    // A file cannot hold more rows than its compressed data expands to: beyond them nothing
    // is allocated, and the rows missing are damage.
    const std::uint32_t possible = d.rows_the_file_can_hold();
    // With 50 rows asked for at row 90 and at most 100 possible, wanted is 10. The test guards the
    // unsigned subtraction, giving 0 when the start is already past what the file can hold.
    const std::uint32_t wanted = std::min(count, possible > first ? possible - first : 0);
    PyObject *array = new_rows(d, wanted);
    if (!array)
        return nullptr;
    // The pointer is fetched while the GIL is held. No other code has a reference to the new array
    // yet, so it can be filled without the GIL.
    auto *out = static_cast<std::uint8_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array)));
    Failure f;
    std::uint32_t got;
    Py_BEGIN_ALLOW_THREADS;
    got = d.read(out, wanted, f);
    Py_END_ALLOW_THREADS;
    // With no failure from the decoder, fewer rows than count means that wanted was cut down
    // above: 10 rows delivered out of 50 become damage that carries those 10.
    if (!f && got < count)
        f = {Failure::Damaged, 0,
             "the file is too short to hold its " + std::to_string(d.width()) + " x " +
                 std::to_string(d.height()) + " image"};
    if (!f)
        return array;
    // The slice is a view that keeps the array's memory alive through its own reference, so the
    // array can be released next. Other kinds of failure hand over no rows.
    PyObject *rows = f.kind == Failure::Damaged ? PySequence_GetSlice(array, 0, got) : nullptr;
    Py_DECREF(array);
    // The slice could not be made, and its own exception is already set.
    if (f.kind == Failure::Damaged && !rows)
        return nullptr;
    raise_failure(f, src, rows, first);
    Py_XDECREF(rows);
    return nullptr;
}

// ---- kxpng._kxpng.Image: one open image, read in bands ----

struct ImageObject {
    PyObject_HEAD;
    // Null while the image is closed or before it has opened. In bytes mode it reads from the
    // buffer held by source, so it must be deleted first.
    Decoder *decoder;
    SourceArg *source;
};

// PyType_GenericNew zero-fills the object, so both deletes also work when __init__ did not run.
// The type is fetched before tp_free, as self may not be touched afterwards.
void image_dealloc(PyObject *self) {
    auto *o = reinterpret_cast<ImageObject *>(self);
    delete o->decoder;
    delete o->source;
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type); // instances of a heap type hold a reference to it
}

bool image_open(ImageObject *o) {
    if (!o->decoder) {
        PyErr_SetString(PyExc_ValueError, "the image is closed");
        return false;
    }
    return true;
}

// Python may call __init__ again on the same object, so the previous decoder and source are
// dropped first. The new decoder is stored only once it has opened, which leaves the image closed
// after a failure.
int image_init(PyObject *self, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"source", nullptr};
    PyObject *source = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Image", const_cast<char **>(keywords), &source))
        return -1;
    auto *o = reinterpret_cast<ImageObject *>(self);
    delete o->decoder;
    delete o->source;
    o->decoder = nullptr;
    o->source = new SourceArg;
    if (!o->source->parse(source))
        return -1;
    // Held by unique_ptr until the file has opened, so the error return also frees it.
    auto decoder = std::make_unique<Decoder>(*g_plugin);
    Failure f;
    if (!open_decoder(*decoder, *o->source, f)) {
        raise_failure(f, *o->source, nullptr, 0);
        return -1;
    }
    o->decoder = decoder.release();
    return 0;
}

PyObject *image_read(PyObject *self, PyObject *args) {
    auto *o = reinterpret_cast<ImageObject *>(self);
    unsigned long long rows = 0;
    if (!PyArg_ParseTuple(args, "K:read", &rows) || !image_open(o))
        return nullptr;
    if (rows == 0) {
        PyErr_SetString(PyExc_ValueError, "rows must be at least 1");
        return nullptr;
    }
    // Clamped rather than cast alone, since 4294967296 would turn into 0. read_rows then limits
    // the count to the rows left; once next_row equals the height, the result is an array of zero
    // rows.
    return read_rows(*o->decoder, *o->source,
                     static_cast<std::uint32_t>(std::min<unsigned long long>(rows, 0xFFFFFFFFu)));
}

PyObject *image_set_mode(PyObject *self, PyObject *arg) {
    auto *o = reinterpret_cast<ImageObject *>(self);
    bool given;
    Mode mode;
    if (!image_open(o) || !parse_mode(arg, given, mode))
        return nullptr;
    Failure f;
    // None goes back to the image's own mode, the one chosen when it was opened.
    if (!o->decoder->set_mode(given ? mode : o->decoder->own_mode(), f)) {
        raise_failure(f, *o->source, nullptr, 0);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Closing twice does no harm: the second delete acts on null. Later reads and attributes raise
// ValueError through image_open.
PyObject *image_close(PyObject *self, PyObject *) {
    auto *o = reinterpret_cast<ImageObject *>(self);
    delete o->decoder;
    o->decoder = nullptr;
    Py_RETURN_NONE;
}

PyObject *image_get(PyObject *self, void *which) {
    auto *o = reinterpret_cast<ImageObject *>(self);
    if (!image_open(o))
        return nullptr;
    const Decoder &d = *o->decoder;
    // The numbers are the closure values stored in image_getset, with 5 falling to the default;
    // the two must change together.
    switch (reinterpret_cast<std::intptr_t>(which)) {
    case 0:
        return PyLong_FromUnsignedLong(d.width());
    case 1:
        return PyLong_FromUnsignedLong(d.height());
    case 2:
        return PyUnicode_FromString(mode_name(d.mode()));
    case 3:
        return PyUnicode_FromString(mode_name(d.own_mode()));
    case 4:
        return PyBool_FromLong(d.interlaced());
    default:
        return PyLong_FromUnsignedLong(d.next_row());
    }
}

PyMethodDef image_methods[] =
    {{"read", image_read, METH_VARARGS,
      "read(rows) -> numpy.ndarray: the next rows (at most `rows`), top-down."},
     {"set_mode", image_set_mode, METH_O, "set_mode(mode): the pixels of the rows read from now on."},
     {"close", image_close, METH_NOARGS, "close(): releases the image and its file."},
     {nullptr, nullptr, 0, nullptr}};

PyGetSetDef image_getset[] =
    {{"width", image_get, nullptr, "width in pixels", reinterpret_cast<void *>(0)},
     {"height", image_get, nullptr, "height in pixels", reinterpret_cast<void *>(1)},
     {"mode", image_get, nullptr, "the mode of the rows read", reinterpret_cast<void *>(2)},
     {"own_mode", image_get, nullptr, "the image's own mode", reinterpret_cast<void *>(3)},
     {"interlaced", image_get, nullptr, "Adam7 interlace", reinterpret_cast<void *>(4)},
     {"next_row", image_get, nullptr, "the first row of the next read", reinterpret_cast<void *>(5)},
     {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot image_slots[] =
    {{Py_tp_dealloc, reinterpret_cast<void *>(image_dealloc)},
     {Py_tp_doc,
      const_cast<char *>("Image(source): one PNG opened by the plug-in, read in bands of rows.")},
     {Py_tp_methods, image_methods},
     {Py_tp_getset, image_getset},
     {Py_tp_init, reinterpret_cast<void *>(image_init)},
     {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
     {0, nullptr}};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed from Python.
PyType_Spec image_spec = {"kxpng._kxpng.Image", sizeof(ImageObject), 0, Py_TPFLAGS_DEFAULT,
                          image_slots};

// ---- module functions ----

PyObject *py_load(PyObject *, PyObject *args) {
    const char *path = nullptr;
    PyObject *damaged = nullptr, *notPng = nullptr;
    if (!PyArg_ParseTuple(args, "sOO:load", &path, &damaged, &notPng))
        return nullptr;
    std::string error;
    std::unique_ptr<pngdib::Plugin> plugin = pngdib::load_plugin(path, error);
    // Nothing has been stored at this point; the loader's own text becomes the ImportError.
    if (!plugin) {
        PyErr_SetString(PyExc_ImportError, error.c_str());
        return nullptr;
    }
    g_plugin = std::move(plugin);
    // PyArg_ParseTuple gives borrowed references, so each class gets one of its own before a
    // global keeps it. Py_XSETREF stores the new pointer before releasing the old one.
    Py_INCREF(damaged);
    Py_INCREF(notPng);
    Py_XSETREF(g_damaged, damaged);
    Py_XSETREF(g_not_png, notPng);
    return PyUnicode_FromString(g_plugin->get_ver());
}

PyObject *py_read(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"source", "mode", nullptr};
    PyObject *source = nullptr, *modeArg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:read", const_cast<char **>(keywords),
                                     &source, &modeArg))
        return nullptr;
    bool given;
    Mode mode;
    // Declared before the decoder so that it is destroyed after it: the decoder may read from the
    // buffer held here.
    SourceArg src;
    // The mode is checked first, so a wrong one is refused before the source is looked at.
    if (!parse_mode(modeArg, given, mode) || !src.parse(source))
        return nullptr;
    Decoder d(*g_plugin);
    Failure f;
    // Opening has already selected the image's own mode, so set_mode runs only for an explicit
    // one.
    if (!open_decoder(d, src, f) || (given && !d.set_mode(mode, f))) {
        raise_failure(f, src, nullptr, 0);
        return nullptr;
    }
    return read_rows(d, src, d.height());
}

PyObject *py_info_json(PyObject *, PyObject *source) {
    SourceArg src;
    if (!src.parse(source))
        return nullptr;
    // The file's presence, size and signature first, as read() reports them.
    Failure f;
    Source check;
    std::uint8_t signature[8] = {};
    bool ok = true;
    std::string json, error;
    // Each check runs only while f is empty, so the first failure is the one reported. Nothing may
    // return from inside this block, as that would skip taking the GIL back; failures are
    // therefore stored and raised after it.
    Py_BEGIN_ALLOW_THREADS;
    if (src.isBytes)
        check.open_memory(static_cast<const std::uint8_t *>(src.view.buf),
                          static_cast<std::uint64_t>(src.view.len));
    else if (!check.open_file(src.path))
        f = {Failure::Io, errno, src.path};
    if (!f && check.size() > kMaxSourceBytes)
        f = {Failure::TooLarge, 0, kTooLargeMessage};
    if (!f && (check.read_at(0, signature, 8) != 8 || !g_plugin->verify_img(signature)))
        f = check.io_error() ? Failure{Failure::Io, check.io_error(), src.path}
                             : Failure{Failure::NotPng, 0, "not a PNG file (no PNG signature)"};
    if (!f)
        ok = src.isBytes ? info_json(*g_plugin,
                                     {static_cast<const std::uint8_t *>(src.view.buf),
                                      static_cast<std::size_t>(src.view.len)},
                                     json, error)
                         : info_json(*g_plugin, src.path, json, error);
    Py_END_ALLOW_THREADS;
    if (f) {
        raise_failure(f, src, nullptr, 0);
        return nullptr;
    }
    // ok starts out true and turns false only when pngdib could not describe the file, whose
    // message then goes into a DamagedImage.
    if (!ok) {
        raise_failure({Failure::Damaged, 0, error}, src, nullptr, 0);
        return nullptr;
    }
    // Bytes that are not valid UTF-8 become U+FFFD instead of making the call fail.
    return PyUnicode_DecodeUTF8(json.data(), static_cast<Py_ssize_t>(json.size()), "replace");
}

PyObject *py_decode_bmp(PyObject *, PyObject *args) {
    PyObject *input = nullptr, *output = nullptr;
    // PyUnicode_FSConverter returns new references and supports cleanup, so if the second path is
    // refused the parser releases the first.
    if (!PyArg_ParseTuple(args, "O&O&:decode_bmp", PyUnicode_FSConverter, &input,
                          PyUnicode_FSConverter, &output))
        return nullptr;
    // Copied into C++ strings so that both objects can be released and decoding can run without
    // the GIL.
    const std::string in(PyBytes_AS_STRING(input)), out(PyBytes_AS_STRING(output));
    Py_DECREF(input);
    Py_DECREF(output);
    std::string error;
    std::uint64_t pixels = 0;
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = decode_to_bmp(*g_plugin, in, out, pixels, error);
    Py_END_ALLOW_THREADS;
    if (ok)
        return PyLong_FromUnsignedLongLong(pixels);
    // With isBytes left false, this serves only to put the input path before the message, and its
    // destructor has no buffer to release.
    SourceArg named;
    named.path = in;
    raise_failure({Failure::Damaged, 0, error}, named, nullptr, 0);
    return nullptr;
}

// read takes a keyword dictionary as a third argument, so its pointer is cast through a plain
// function type to fit PyCFunction; METH_KEYWORDS makes Python call it with all three. METH_O
// passes the single argument directly, not in a tuple.
PyMethodDef module_methods[] =
    {{"load", py_load, METH_VARARGS,
      "load(plugin_path, DamagedImage, NotPNG) -> str: loads the plug-in; its version text."},
     {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_read)),
      METH_VARARGS | METH_KEYWORDS, "read(source, mode=None) -> numpy.ndarray"},
     {"info_json", py_info_json, METH_O,
      "info_json(source) -> str: the document `pngdib info --json` prints for it."},
     {"decode_bmp", py_decode_bmp, METH_VARARGS,
      "decode_bmp(input, output) -> int: writes the BMP file `pngdib decode` writes and "
      "returns its pixel count; raises DamagedImage "
      "with pngdib's message when it cannot."},
     {nullptr, nullptr, 0, nullptr}};

// The size of -1 declares that the module keeps its state in globals, here the plug-in and the two
// exception classes, and does not support sub-interpreters.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          "_kxpng",
                          "The kxpng plug-in's decoding, for the kxpng package.",
                          -1,
                          module_methods,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

} // namespace
} // namespace kxpy

PyMODINIT_FUNC PyInit__kxpng() {
    using namespace kxpy;
    // Fills NumPy's table of API functions, which must happen before any array is made; on failure
    // the macro returns null from this function.
    import_array();
    PyObject *m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    PyObject *type = PyType_FromSpec(&image_spec);
    // PyModule_AddObject takes over the reference only when it succeeds, so a failure leaves type
    // to be released here. Py_XDECREF also covers a type that could not be created.
    if (!type || PyModule_AddObject(m, "Image", type) < 0) {
        Py_XDECREF(type);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
