/*
 * Rethrows a captured exception to sort it by type into an Error, then adds the caller's path if
 * the Error has none.
 */
#include "core/failure.h"

#include <new>

namespace dotart {

Error error_of(std::exception_ptr thrown, const std::filesystem::path& path)
{
    Error error;
    // Failure and std::bad_alloc derive from std::exception, so their handlers must stand before
    // its own.
    try {
        std::rethrow_exception(thrown);
    } catch (const Failure& failure) {
        error = failure.error();
    } catch (const std::bad_alloc& e) {
        error = Error(ErrorKind::no_memory, e.what());
    } catch (const std::exception& e) {
        error = Error(ErrorKind::internal, e.what());
    } catch (...) {
        error = Error(ErrorKind::internal);
    }
    if (error.path.empty())
        error.path = path;
    return error;
}

} // namespace dotart
