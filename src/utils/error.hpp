/*
 * Defines the set of errors that fallible functions share and how an error travels up through
 * their callers. One macro list yields both the enumerators and the names errorName returns, so
 * the two cannot drift apart. A function returns its value or an error in an Expected: fail makes
 * the error side, and TRY either unwraps the value or returns early with the error. Exceptions
 * such as std::bad_alloc take a separate path, since TRY does not catch them.
 */
#pragma once

#include <expected>
#include <string_view>
#include <utility>

// Every error the program can report. The names are part of the interface:
// they are what follows "error: " on standard error.
#define KESTRION_ERRORS(X)                                                                                             \
    X(InvalidModule)                                                                                                   \
    X(InvalidHexColorLength)                                                                                           \
    X(InvalidHexByteLength)                                                                                            \
    X(InvalidHexChar)                                                                                                  \
    X(UnameFailed)                                                                                                     \
    X(SysinfoFailed)                                                                                                   \
    X(StatvfsFailed)                                                                                                   \
    X(GetifaddrsFailed)                                                                                                \
    X(NoLibpciFieldsFound)                                                                                             \
    X(LibpciNotLoaded)                                                                                                 \
    X(IoctlFailed)                                                                                                     \
    X(EnvironmentVariableNotFound)                                                                                     \
    X(FileNotFound)                                                                                                    \
    X(AccessDenied)                                                                                                    \
    X(PermissionDenied)                                                                                                \
    X(IsDir)                                                                                                           \
    X(NotDir)                                                                                                          \
    X(NotRegularFile)                                                                                                  \
    X(NameTooLong)                                                                                                     \
    X(BadPathName)                                                                                                     \
    X(SymLinkLoop)                                                                                                     \
    X(InvalidCharacter)                                                                                                \
    X(Overflow)                                                                                                        \
    X(SyntaxError)                                                                                                     \
    X(UnexpectedEndOfInput)                                                                                            \
    X(UnexpectedToken)                                                                                                 \
    X(UnknownField)                                                                                                    \
    X(DuplicateField)                                                                                                  \
    X(MissingField)                                                                                                    \
    X(Utf8InvalidStartByte)                                                                                            \
    X(InvalidUtf8)                                                                                                     \
    X(WriteFailed)                                                                                                     \
    X(OutOfMemory)                                                                                                     \
    X(InvalidCache)                                                                                                    \
    X(StdoutStreamTooLong)                                                                                             \
    X(StderrStreamTooLong)                                                                                             \
    X(ChildTimedOut)                                                                                                   \
    X(ProcessFdQuotaExceeded)                                                                                          \
    X(SystemFdQuotaExceeded)                                                                                           \
    X(SystemResources)                                                                                                 \
    X(NoDevice)                                                                                                        \
    X(ReadOnlyFileSystem)                                                                                              \
    X(NoSpaceLeft)                                                                                                     \
    X(DiskQuota)                                                                                                       \
    X(PathAlreadyExists)                                                                                               \
    X(DeviceBusy)                                                                                                      \
    X(FileBusy)                                                                                                        \
    X(InputOutput)                                                                                                     \
    X(WouldBlock)                                                                                                      \
    X(FileTooBig)                                                                                                      \
    X(ProcessNotFound)                                                                                                 \
    X(InvalidExe)                                                                                                      \
    X(BrokenPipe)                                                                                                      \
    X(Unexpected)

// Numbered from 0 in list order, so InvalidModule is 0 and InvalidHexColorLength is 1. No
// enumerator means success: 0 is an error like the others, and success shows only in an Expected
// that holds a value.
enum class Error {
// An enum may end in a comma, so the last entry of the list needs no special form.
#define KESTRION_ERROR_ENUMERATOR(name) name,
    KESTRION_ERRORS(KESTRION_ERROR_ENUMERATOR)
#undef KESTRION_ERROR_ENUMERATOR
};

// The view points at a string literal, so it stays valid for the whole run. The text is the
// enumerator exactly as spelled in the list, so renaming an entry changes what the user sees.
std::string_view errorName(Error error);
// Takes the number as an argument, so a caller must save errno before another call can overwrite
// it. Several numbers may share an error (ENODEV and ENXIO both give NoDevice), so the number
// cannot be recovered. A number without a case, 0 included, gives Unexpected.
Error errorFromErrno(int errno_value);

// Test it before use: `*` on one that holds an error is undefined behaviour. In an
// Expected<std::optional<T>> the outer layer tells whether the call failed and the inner one
// whether there was anything, so the end of a listing is a success that holds std::nullopt.
template <class T> using Expected = std::expected<T, Error>;

// The result carries no value type, so it converts to whichever Expected is needed: openSystemFile
// returns it as an Expected<SystemFile>, and readFile assigns it to an Expected<void>.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(error); }

namespace detail {
// Returns by value, because `try_result_` dies at the end of the TRY block and a reference into it
// would dangle. The move lets TRY yield a type that cannot be copied, such as Dir. The result must
// hold a value, which TRY has tested just before.
template <class T> T takeValue(Expected<T>& result) { return std::move(*result); }
// An Expected<void> has nothing to move out. On an equal match a plain function wins over a
// template, so TRY picks this one and yields void, which is why `TRY(status);` in readFile stands
// as a statement of its own.
inline void takeValue(Expected<void>&) {}
} // namespace detail

// Evaluates a fallible expression; on error returns it from the enclosing
// function, otherwise yields the value. Keeps every call site to one line.
#define TRY(expr)                                                                                                      \
    __extension__({                                                                                                    \
        auto try_result_ = (expr);                                                                                     \
        if (!try_result_) return std::unexpected<Error>(try_result_.error());                                          \
        ::detail::takeValue(try_result_);                                                                              \
    })
