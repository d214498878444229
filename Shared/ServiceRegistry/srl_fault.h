// How the service registry and its helpers report a programming error: the
// error handler is registered, then the error is logged as a fault through
// structured logging, with every argument passed as an upload-safe
// parameter. What happens next is the error handler's decision; when it
// returns, the reporting operation goes on as it documents.
#ifndef TSQ_SHARED_SERVICEREGISTRY_SRL_FAULT_H_
#define TSQ_SHARED_SERVICEREGISTRY_SRL_FAULT_H_

#include <cstdint>

#include "Shared/ObjectModel/format.h"

namespace tsq_shared {

// Strings become safe string parameters of type 1 and numbers safe number
// parameters of type 1; objects are passed as they are. The format's %@
// conversions show them. Any thread.
void SRLReportFault(const char* file,
                    const char* function,
                    uint64_t line,
                    const char* format,
                    const FormatArgs& args = {});

}  // namespace tsq_shared

#endif  // TSQ_SHARED_SERVICEREGISTRY_SRL_FAULT_H_
