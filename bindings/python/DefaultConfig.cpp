/*
 * Finds the tracker configuration file for the Python bindings. An explicit argument is checked,
 * and None falls back to the data pack found relative to the loaded module's own file. Failures
 * are raised as Python exceptions with PyErr_SetString followed by error_already_set.
 */
#include "DefaultConfig.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "PackFiles.h"

namespace fs = std::filesystem;
namespace py = pybind11;

namespace OrvixPython {

namespace {

// The folder of the module's own file.
fs::path moduleFolder()
{
    Dl_info info;
    // dladdr on a function in this file gives the path of the shared object that holds it. An
    // empty path is returned if that fails.
    if (dladdr(reinterpret_cast<void*>(&defaultConfig), &info) == 0 || info.dli_fname == nullptr)
        return fs::path();
    std::error_code ec;
    fs::path file = fs::canonical(info.dli_fname, ec);
    // canonical needs an existing file to resolve symlinks; absolute is the fallback.
    if (ec)
        file = fs::absolute(info.dli_fname, ec);
    return file.parent_path();
}

}  // namespace

std::string defaultConfig()
{
    const OrvixTrack::PackConfigPlaces places =
        OrvixTrack::packConfigPlaces(moduleFolder().string(), ORVIX_PACK_FROM_PYTHON_DIR);
    // The build tree is tried before the installed prefix.
    for (const std::string& candidate : {places.buildTree, places.installed}) {
        if (OrvixTrack::isReadableFile(candidate))
            return candidate;
    }
    PyErr_SetString(PyExc_FileNotFoundError,
                    ("no tracker configuration given and the data pack's orvix-tracker.cfg is neither at " +
                     places.buildTree + " (build tree) nor at " + places.installed +
                     " (installed); build the data pack or pass the configuration's path")
                        .c_str());
    throw py::error_already_set();
}

std::string configArgument(const py::object& config)
{
    if (config.is_none())
        return defaultConfig();
    const py::object text = py::module_::import("os").attr("fspath")(config);
    // os.fspath may also return bytes, which is rejected here.
    if (!py::isinstance<py::str>(text))
        throw py::type_error("the configuration path must be a str or an os.PathLike giving a str");
    const std::string path = text.cast<std::string>();
    if (!OrvixTrack::isReadableFile(path)) {
        PyErr_SetString(PyExc_FileNotFoundError, ("cannot read the tracker configuration " + path).c_str());
        throw py::error_already_set();
    }
    return path;
}

}  // namespace OrvixPython
