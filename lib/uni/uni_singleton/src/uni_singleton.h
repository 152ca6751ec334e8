#pragma once

#include <memory>
#include <stdexcept>

namespace uni {

// The one process-wide instance of T. Its owner creates it by storing a new T
// in m_instance and releases it by resetting the pointer. There is no lock:
// the owner creates the instance during start-up, before other threads ask.
template <typename T>
class Singleton {
public:
    static T& instance()
    {
        if (!m_instance)
            throw std::runtime_error("Singleton not instantiated");
        return *m_instance;
    }

    static inline std::shared_ptr<T> m_instance;

protected:
    Singleton() = default;
    ~Singleton() = default;
};

} // namespace uni
