// An application's handler of the data layer: a std::function that knows its name, so that test
// programs can check that every handler is called through the door of the road that calls it
// (data/dataset/handlerdoor.h).
#pragma once

#include <functional>
#include <utility>

namespace data {

// Set by test programs only: told the name of every THandler called, before the call.
using THandlerCallCheck = void (*)(const char* Name);
inline constinit THandlerCallCheck HandlerCallCheck = nullptr;

// For application code that is no THandler (a data link's overrides): tells the check before the call.
inline void CheckHandlerCall(const char* Name)
{
    if (HandlerCallCheck)
        HandlerCallCheck(Name);
}

template <class Signature> class THandler;
template <class R, class... Args>
class THandler<R(Args...)> : public std::function<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;
    using Function::operator=;
    THandler() = default;
    explicit THandler(const char* Name) : m_name(Name) {}
    THandler(const THandler&) = default;
    // A handler given another takes its function, empty or not, and keeps its own name. Without these
    // std::function's assignment from any callable would take a handler that is not const for a
    // callable and wrap it: an empty one would then raise when called, and the copy would follow it.
    THandler& operator=(const THandler& Other)
    {
        Function::operator=(static_cast<const Function&>(Other));
        return *this;
    }
    THandler& operator=(THandler& Other) { return *this = std::as_const(Other); }
    THandler& operator=(THandler&& Other)
    {
        Function::operator=(static_cast<Function&&>(Other));
        return *this;
    }

    R operator()(Args... args) const
    {
        CheckHandlerCall(m_name);
        return Function::operator()(std::forward<Args>(args)...);
    }
    const char* Name() const { return m_name; }

private:
    const char* m_name = "a handler";
};

} // namespace data
