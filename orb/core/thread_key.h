// A number that names the calling thread for as long as it lives, for the
// ORB's thread checks: kept instead of std::thread::id so that the public
// headers need no thread headers.
#ifndef DOVA_CORE_THREAD_KEY_H
#define DOVA_CORE_THREAD_KEY_H

namespace DOVA {

unsigned long long this_thread_key();

}  // namespace DOVA

#endif
