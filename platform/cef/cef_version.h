// The engine release the shell is written for. The page sees these numbers
// (the web app may gate features on them), whatever engine runs underneath.
#ifndef TSQ_PLATFORM_CEF_CEF_VERSION_H_
#define TSQ_PLATFORM_CEF_CEF_VERSION_H_

#define CEF_VERSION_MAJOR 119
#define CEF_VERSION_MINOR 4
#define CEF_VERSION_PATCH 3
#define CEF_COMMIT_NUMBER 2864
#define CEF_COMMIT_HASH "c76a3b9f2e3fd582512e89fd0e901368bac1a822"
#define CHROME_VERSION_MAJOR 119
#define CHROME_VERSION_MINOR 0
#define CHROME_VERSION_BUILD 6045
#define CHROME_VERSION_PATCH 159

#endif  // TSQ_PLATFORM_CEF_CEF_VERSION_H_
