// The tracker configuration used when the Python caller names none: the data
// pack next to the module, in the build tree or in an installed prefix.
#ifndef ORVIX_PYTHON_DEFAULTCONFIG_H
#define ORVIX_PYTHON_DEFAULTCONFIG_H

#include <string>

#include <pybind11/pybind11.h>

namespace OrvixPython {

// The first readable of <module folder>/../data/orvix-tracker.cfg (build
// tree) and <module folder>/../../../share/orvix-sdk/orvix-tracker.cfg
// (installed in <prefix>/lib/python3/dist-packages).  Raises FileNotFoundError
// naming both places when neither exists.
std::string defaultConfig();

// The configuration named by a Python argument: None for defaultConfig(),
// else a str or os.PathLike (TypeError for other objects) that must name a
// readable file (FileNotFoundError otherwise).
std::string configArgument(const pybind11::object& config);

}  // namespace OrvixPython

#endif
