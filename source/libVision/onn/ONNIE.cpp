/*
 * Builds a process-wide table of backend plug-ins and one manager that loads each plug-in from a
 * shared folder and keeps a clone of it under the plug-in's name. Initialize sets that folder.
 * Load reads the folder under its own lock, then checks, loads and registers under the plug-ins
 * lock, so a load uses the folder set before the call.
 */
#include "onn/ONNIE.h"

namespace ONN
{

// The backends' plug-ins, built when the library is loaded. Defined before
// the manager in this file so that both exist before either is used.
std::map<EBackend, std::shared_ptr<Plugin>> predefinedPluginDefinitions = {
    {OV_CPU, std::make_shared<DynamicPlugin>("OVPlugin.so", "Initialize", "Create", ".vino",
                                             GetOVPluginDependencies())},
    {TF_CPU, std::make_shared<DynamicPlugin>("TFPlugin.so", "Initialize", "Create", ".tflite",
                                             GetTFPluginDependencies())},
};

// AUTO tries only OV_CPU.
std::vector<EBackend> optimalPlugins = {OV_CPU};

PluginManager manager;

PluginManager::PluginManager() : pluginsDirectory("./")
{
}

PluginManager::~PluginManager()
{
    // The map owns the clones made in Load, so they are deleted here.
    for (auto& entry : plugins)
        delete entry.second;
    plugins.clear();
}

std::string PluginManager::GetPluginsDirectory()
{
    std::lock_guard<std::mutex> guard(directoryLock);
    return pluginsDirectory;
}

void PluginManager::SetPluginsDirectory(const char* folder)
{
    std::lock_guard<std::mutex> guard(directoryLock);
    // A null folder becomes the empty string.
    pluginsDirectory = folder != nullptr ? folder : "";
}

bool PluginManager::IsLoaded(Plugin& plugin)
{
    std::lock_guard<std::mutex> guard(pluginsLock);
    return plugins.find(plugin.GetName()) != plugins.end();
}

int PluginManager::Load(Plugin& plugin)
{
    // The folder is copied before the plug-ins lock is taken, so the two mutexes are never held at
    // once.
    const std::string folder = GetPluginsDirectory();
    std::lock_guard<std::mutex> guard(pluginsLock);
    if (plugins.find(plugin.GetName()) != plugins.end())
        return 0;
    const int status = plugin.Load(folder);
    if (status == 0)
        plugins.emplace(plugin.GetName(), plugin.Clone());
    return status;
}

void Initialize(const char* folder)
{
    manager.SetPluginsDirectory(folder);
}

} // namespace ONN
