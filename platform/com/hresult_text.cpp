// One-line meanings of the HRESULTs and Win32 errors the toolkit reports.
#include "tscom/hresult.h"

namespace {

// Turns an HRESULT into a fixed English sentence by searching a constant table from the top. Each
// row pairs one code with a string literal, and TsHResultText returns the text of the first row
// whose code is equal, or a general fallback. Nothing here changes at run time, so lookups need no
// locking and can run on several threads at once.
struct Entry {
    HRESULT hr;
    const char* text;
};

// Codes are compared whole, so a Win32 error is found only in its wrapped form:
// ERROR_FILE_NOT_FOUND is 2 and its row holds 0x80070002, so a bare 2 gets the fallback. Rows need
// no particular order, but if two carried the same code the upper one would win.
const Entry kTable[] = {
    {S_OK, "The operation completed successfully"},
    {S_FALSE, "Success (S_FALSE)"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_ACCESSDENIED, "Access is denied"},
    {E_HANDLE, "The handle is invalid"},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
    {E_INVALIDARG, "The parameter is incorrect"},
    {E_PENDING, "The data necessary to complete this operation is not yet available"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_WRITEREGDB, "Could not write key to registry"},
    {REGDB_E_KEYMISSING, "Could not find the key in the registry"},
    {REGDB_E_INVALIDVALUE, "Invalid value for registry"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {REGDB_E_IIDNOTREG, "Interface not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {SELFREG_E_CLASS, "Failed to register/unregister the class"},
    {STG_E_INVALIDFUNCTION, "Unable to perform requested operation"},
    {STG_E_INVALIDPOINTER, "Invalid pointer error"},
    {STG_E_INVALIDPARAMETER, "The parameter is incorrect"},
    {STG_E_MEDIUMFULL, "There is insufficient disk space to complete operation"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "The specified module could not be found"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "The specified procedure could not be found"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), "The file is not a valid module"},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "The configuration registry database is corrupt"},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "The configuration registry key could not be opened"},
    {HRESULT_FROM_WIN32(ERROR_CANTREAD), "The configuration registry key could not be read"},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "The configuration registry key could not be written"},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
     "The data area passed to a system call is too small"},
    {HRESULT_FROM_WIN32(ERROR_MORE_DATA), "More data is available"},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), "No more data is available"},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "The request is not supported"},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT),
     "This operation returned because the timeout period expired"},
};

}  // namespace

// The result points to a string literal, so the caller must neither free nor modify it.
const char* TsHResultText(HRESULT hr) {
    for (const Entry& e : kTable) {
        if (e.hr == hr) return e.text;
    }
    // Reached for success codes without a row as well as for failures, so the result is never null
    // but does not tell which of the two hr was.
    return "Unknown error";
}
