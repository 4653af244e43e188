// An application's handler of the data layer: a std::function that knows its name, so that test
// programs can check that every handler on a road of cached changes is called through the road's
// door (data/dataset/handlerdoor.h).
#pragma once

#include <functional>
#include <utility>

namespace data {

// Set by test programs only: told the name of every THandler called, before the call.
using THandlerCallCheck = void (*)(const char* Name);
inline constinit THandlerCallCheck HandlerCallCheck = nullptr;

template <class Signature> class THandler;
template <class R, class... Args>
class THandler<R(Args...)> : public std::function<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;
    using Function::operator=;
    THandler() = default;
    explicit THandler(const char* Name) : m_name(Name) {}

    R operator()(Args... args) const
    {
        if (HandlerCallCheck)
            HandlerCallCheck(m_name);
        return Function::operator()(std::forward<Args>(args)...);
    }
    const char* Name() const { return m_name; }

private:
    const char* m_name = "a handler";
};

} // namespace data
