// The system's exception base: a message, an optional nested exception that
// caused it (owned, cloned on copy) and an optional shared byte-buffer payload.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace Orvane {

namespace Data {
// A forward declaration is enough, since shared_ptr fixes its deleter where the pointer is first
// made, not here.
class RawData;
}

// Base for exceptions that can be stored, copied and thrown again without losing their type. A
// derived class must override clone() and rethrow(); the declare and implement macros do this, and
// a class written by hand that skips them is cut down to its base when it is nested or rethrown.
class Exception : public std::exception {
public:
    Exception();
    // The payload may be a null pointer, which means there is none.
    Exception(const std::string& msg, const std::shared_ptr<Data::RawData>& data);
    explicit Exception(const std::string& msg);
    // Joins msg and arg with ": " into one message; arg is not kept separately.
    Exception(const std::string& msg, const std::string& arg, const std::shared_ptr<Data::RawData>& data);
    // Stores a clone of nested, so a caught exception can be passed here and may end its life
    // before this one does.
    Exception(const std::string& msg, const Exception& nested);
    // Deep for the nested chain and shallow for the payload: copying an exception that wraps two
    // more allocates two new nested objects, but no new byte buffer.
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() noexcept override;

    // Gives the bare message without name(). The pointer belongs to this object's string and goes
    // stale once the exception is assigned to or destroyed.
    const char* what() const noexcept override;
    virtual const char* name() const noexcept;
    // The typeid name of the dynamic type. Its spelling depends on the compiler, so use it for
    // diagnostics and not for comparison with fixed text.
    virtual const char* className() const noexcept;
    // The caller owns the returned object. Overrides return their own class type, which lets code
    // holding the concrete type keep it without a cast.
    virtual Exception* clone() const;
    // Throws a copy of the dynamic type, so a handler for the derived class still matches when the
    // call is made through a base pointer. A plain throw of a base reference would slice.
    [[noreturn]] virtual void rethrow() const;

    // name(), then ": " and the message when there is one.
    std::string displayText() const;

    const std::string& message() const { return m_message; }
    // Null when there is no cause; otherwise the pointer is borrowed and lives no longer than this
    // exception.
    const Exception* nested() const { return m_nested.get(); }
    const std::shared_ptr<Data::RawData>& data() const { return m_data; }

private:
    std::string m_message;
    // Sole ownership is why the copy operations are written by hand: a unique_ptr cannot be
    // copied, so they clone what it holds.
    std::unique_ptr<Exception> m_nested;
    // Copies of an exception refer to the same RawData, cursor included, so reading the payload
    // through one copy moves the position seen through the others.
    std::shared_ptr<Data::RawData> m_data;
};

// Declares an exception class below Base with the base's constructors.
#define ORVANE_DECLARE_EXCEPTION(CLS, BASE)                                                        \
    class CLS : public BASE {                                                                      \
    public:                                                                                        \
        CLS();                                                                                     \
        CLS(const std::string& msg, const std::shared_ptr<::Orvane::Data::RawData>& data);         \
        explicit CLS(const std::string& msg);                                                      \
        CLS(const std::string& msg, const std::string& arg,                                        \
            const std::shared_ptr<::Orvane::Data::RawData>& data);                                 \
        CLS(const std::string& msg, const ::Orvane::Exception& nested);                            \
        CLS(const CLS& other);                                                                     \
        CLS& operator=(const CLS& other);                                                          \
        ~CLS() noexcept override;                                                                  \
        const char* name() const noexcept override;                                                \
        const char* className() const noexcept override;                                           \
        CLS* clone() const override;                                                               \
        [[noreturn]] void rethrow() const override;                                                \
    };

// Defines the members declared by ORVANE_DECLARE_EXCEPTION; NAME is the fixed name().
#define ORVANE_IMPLEMENT_EXCEPTION(CLS, BASE, NAME)                                                \
    CLS::CLS() : BASE() {}                                                                         \
    CLS::CLS(const std::string& msg, const std::shared_ptr<::Orvane::Data::RawData>& data)         \
        : BASE(msg, data) {}                                                                       \
    CLS::CLS(const std::string& msg) : BASE(msg) {}                                                \
    CLS::CLS(const std::string& msg, const std::string& arg,                                       \
             const std::shared_ptr<::Orvane::Data::RawData>& data)                                 \
        : BASE(msg, arg, data) {}                                                                  \
    CLS::CLS(const std::string& msg, const ::Orvane::Exception& nested) : BASE(msg, nested) {}    \
    CLS::CLS(const CLS& other) : BASE(other) {}                                                    \
    CLS& CLS::operator=(const CLS& other) {                                                        \
        BASE::operator=(other);                                                                    \
        return *this;                                                                              \
    }                                                                                              \
    CLS::~CLS() noexcept {}                                                                        \
    const char* CLS::name() const noexcept { return NAME; }                                        \
    const char* CLS::className() const noexcept { return typeid(*this).name(); }                   \
    CLS* CLS::clone() const { return new CLS(*this); }                                             \
    void CLS::rethrow() const { throw CLS(*this); }

// Thrown when RawData cannot load a file. Its members are defined by the matching implement macro
// in the source file, which also sets the text name() returns.
ORVANE_DECLARE_EXCEPTION(StdBootException, Exception)

} // namespace Orvane
