// The core's log lines: one to the category when it is on, and one a user
// must see, which goes to standard error when the category is off.
#ifndef DOVA_CORE_CORE_LOG_H
#define DOVA_CORE_CORE_LOG_H

#include <dova/logger.h>

#include <iostream>
#include <string>

namespace DOVA {

inline void log_line(Logger::MessageType t, const std::string &text)
{
    if (Logger::IsLogged(t)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(t) << text << std::endl;
    }
}

inline void tell(Logger::MessageType t, const std::string &text)
{
    if (Logger::IsLogged(t)) {
        log_line(t, text);
    } else {
        DOVAMT::AutoDebugLock lock;
        std::cerr << text << std::endl;
    }
}

}  // namespace DOVA

#endif
