// Entry points of the TF_CPU backend plug-in. The library opens this file at
// run time and looks up the two unmangled symbols below; everything else in
// the plug-in is hidden.

#include "TFModel.h"

#include <cstdio>
#include <new>
#include <type_traits>

#define TFPLUGIN_EXPORT __attribute__((visibility("default")))

// Called once per process after the library was opened.
extern "C" TFPLUGIN_EXPORT void Initialize()
{
    TFPlugin::InitializeXnnpack();
}

// Reads, decrypts and loads one ".tflite" model. Returns a model whose
// IsLoaded() tells whether that worked (false as well when XNNPACK cannot
// run on this processor); no exception leaves this function. Null is
// returned only when not even the small model object can be allocated.
extern "C" TFPLUGIN_EXPORT ONN::INNModel* Create(ONN::ModelParams params)
{
    try
    {
        if (!TFPlugin::InitializeXnnpack())
            params.modelPath = nullptr;
        return new TFPlugin::TFModel(params);
    }
    catch (...)
    {
        std::printf("TFPlugin: out of memory while creating a model\n");
    }
    return nullptr;
}

static_assert(std::is_same<decltype(&Initialize), ONN::InitializeMethod>::value,
              "Initialize must match the loader's entry-point type");
static_assert(std::is_same<decltype(&Create), ONN::CreateMethod>::value,
              "Create must match the loader's entry-point type");
