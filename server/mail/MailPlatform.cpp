/*
 * Installs VMime's POSIX platform handler once per process, however many threads call this.
 */
#include "mail/MailPlatform.h"

#include <mutex>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

void EnsureMailPlatform() {
    static std::once_flag once;
    std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}
