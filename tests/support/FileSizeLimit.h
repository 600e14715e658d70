// Limits the size of the files this process writes (RLIMIT_FSIZE) while it lives, as a full
// disk would: a write past the limit fails with EFBIG instead of ending the process (SIGXFSZ
// is ignored from then on).
#pragma once

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

namespace zq::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        rlimit tight = m_saved;
        tight.rlim_cur = rlim_t(bytes);
        m_set = setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_saved);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

} // namespace zq::test
