#include "platform/cef/cef_library_loader.h"

#include "platform/cef/engine/engine_context.h"

bool CefScopedLibraryLoader::LoadInMain() {
  // The engine lives in this binary; loading fails only when no engine is
  // configured.
  loaded_ =
      tsq_platform::cef_engine::EngineContext::backend_factory() != nullptr;
  return loaded_;
}

bool CefScopedLibraryLoader::LoadInHelper() {
  return LoadInMain();
}
