#include "updater_client/lpx_registration.h"

#include <memory>
#include <type_traits>

#include "gtest/gtest.h"

namespace {

// Start-up makes one object, queues three operations without replies and
// drops its pointer at once: the shapes it relies on.
static_assert(std::is_same_v<decltype(LPXRegistration::Create("id", "/path")),
                             std::shared_ptr<LPXRegistration>>);
static_assert(!std::is_copy_constructible_v<LPXRegistration>);
static_assert(std::is_constructible_v<LPXRegistration::Reply, std::nullptr_t>);
static_assert(std::has_virtual_destructor_v<LPXRegistration>);

}  // namespace
