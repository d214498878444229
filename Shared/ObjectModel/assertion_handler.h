// Where the shared libraries report a broken assumption of their caller: a
// process-wide assertion handler, which one thread may override for itself.
//
// The default handler writes the report to standard error and to the system
// log as a fault, then aborts the process. A program or a test installs its
// own handler to record reports, to throw, or to go on.
#ifndef TSQ_SHARED_OBJECTMODEL_ASSERTION_HANDLER_H_
#define TSQ_SHARED_OBJECTMODEL_ASSERTION_HANDLER_H_

#include <cstdint>
#include <exception>
#include <string>

namespace tsq_shared {

// Receives assertion failures. Called on the failing thread, possibly with
// locks of the reporting library held (which is why those libraries hold
// their locks through guards that an exception releases).
class AssertionHandler {
 public:
  virtual ~AssertionHandler() = default;

  // May return, after which the reporting code goes on as it documents; may
  // throw, which is the only way exceptions leave these libraries; or may
  // end the process.
  virtual void HandleFailure(const std::string& function,
                             const std::string& file,
                             uint64_t line,
                             const std::string& description) = 0;
};

// The handler of the calling thread: its own override when it has one, else
// the process-wide handler, else the default one. Never null.
AssertionHandler* CurrentAssertionHandler();

// Installs the process-wide handler (null restores the default) and returns
// the previous one. The handler is not owned and must outlive its use.
AssertionHandler* SetProcessAssertionHandler(AssertionHandler* handler);

// Reports a failure to the calling thread's handler.
void ReportAssertionFailure(const std::string& function,
                            const std::string& file,
                            uint64_t line,
                            const std::string& description);

// Overrides the handler of the calling thread for the life of the object,
// and puts the previous override back afterwards. Lives on the stack of the
// thread it serves; the handler must outlive it.
class ScopedThreadAssertionHandler {
 public:
  explicit ScopedThreadAssertionHandler(AssertionHandler* handler);
  ScopedThreadAssertionHandler(const ScopedThreadAssertionHandler&) = delete;
  ScopedThreadAssertionHandler& operator=(const ScopedThreadAssertionHandler&) =
      delete;
  ~ScopedThreadAssertionHandler();

 private:
  AssertionHandler* const previous_;
};

// An exception with a name and a reason, as the libraries' test helpers and
// throwing assertion handlers raise.
class NamedException : public std::exception {
 public:
  NamedException(std::string name, std::string reason)
      : name_(std::move(name)),
        reason_(std::move(reason)),
        what_(name_ + ": " + reason_) {}

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  std::string what_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_ASSERTION_HANDLER_H_
