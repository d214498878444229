// Finds and loads the browser engine before anything else touches it.
#ifndef TSQ_PLATFORM_CEF_CEF_LIBRARY_LOADER_H_
#define TSQ_PLATFORM_CEF_CEF_LIBRARY_LOADER_H_

// Owned by main for the process's life; main thread only.
class CefScopedLibraryLoader {
 public:
  CefScopedLibraryLoader() = default;
  CefScopedLibraryLoader(const CefScopedLibraryLoader&) = delete;
  CefScopedLibraryLoader& operator=(const CefScopedLibraryLoader&) = delete;
  ~CefScopedLibraryLoader() = default;

  // Prepares the engine for the main process. False when no engine can run
  // here (for the Chromium engine: no browser binary found).
  bool LoadInMain();
  // Prepares the engine for a helper process.
  bool LoadInHelper();

 private:
  bool loaded_ = false;
};

#endif  // TSQ_PLATFORM_CEF_CEF_LIBRARY_LOADER_H_
