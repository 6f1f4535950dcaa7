// FreeTDS db-lib's functions as the Yo-Peck client calls them, forwarding to libsybdb opened at
// the first call (platform/on_demand.hpp). dbopen and the DBSETL* setters are macros over
// tdsdbopen, dbsetlname, dbsetlbool and dbsetlversion.
#include "platform/on_demand_libraries.hpp"

#include <sybfront.h>
#include <sybdb.h>

namespace quorel::platform {
constinit OnDemandLibrary sybdb_library{"libsybdb.so.5"};
}  // namespace quorel::platform

using quorel::platform::sybdb_library;

#define QUOREL_SYBDB(ret, name, params, args) \
  ret name params {                           \
    QUOREL_ON_DEMAND(sybdb_library, name);    \
    return real args;                         \
  }

extern "C" {
QUOREL_SYBDB(RETCODE, dbinit, (void), ())
QUOREL_SYBDB(EHANDLEFUNC, dberrhandle, (EHANDLEFUNC handler), (handler))
QUOREL_SYBDB(MHANDLEFUNC, dbmsghandle, (MHANDLEFUNC handler), (handler))
QUOREL_SYBDB(RETCODE, dbsetlogintime, (int seconds), (seconds))
QUOREL_SYBDB(RETCODE, dbsettime, (int seconds), (seconds))
QUOREL_SYBDB(LOGINREC*, dblogin, (void), ())
QUOREL_SYBDB(void, dbloginfree, (LOGINREC * login), (login))
QUOREL_SYBDB(RETCODE, dbsetlname, (LOGINREC * login, const char* value, int which), (login, value, which))
QUOREL_SYBDB(RETCODE, dbsetlbool, (LOGINREC * login, int value, int which), (login, value, which))
QUOREL_SYBDB(RETCODE, dbsetlversion, (LOGINREC * login, BYTE version), (login, version))
QUOREL_SYBDB(DBPROCESS*, tdsdbopen, (LOGINREC * login, const char* server, int msdblib), (login, server, msdblib))
QUOREL_SYBDB(void, dbclose, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(void, dbsetuserdata, (DBPROCESS * dbproc, BYTE* ptr), (dbproc, ptr))
QUOREL_SYBDB(BYTE*, dbgetuserdata, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(int, dbiordesc, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(RETCODE, dbcmd, (DBPROCESS * dbproc, const char cmdstring[]), (dbproc, cmdstring))
QUOREL_SYBDB(RETCODE, dbsqlexec, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(RETCODE, dbsqlok, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(RETCODE, dbresults, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(int, dbnumcols, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(char*, dbcolname, (DBPROCESS * dbproc, int column), (dbproc, column))
QUOREL_SYBDB(int, dbcoltype, (DBPROCESS * dbproc, int column), (dbproc, column))
QUOREL_SYBDB(STATUS, dbnextrow, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(BYTE*, dbdata, (DBPROCESS * dbproc, int column), (dbproc, column))
QUOREL_SYBDB(DBINT, dbdatlen, (DBPROCESS * dbproc, int column), (dbproc, column))
QUOREL_SYBDB(DBINT, dbcount, (DBPROCESS * dbproc), (dbproc))
QUOREL_SYBDB(RETCODE, dbanydatecrack, (DBPROCESS * dbproc, DBDATEREC2* di, int type, const void* data),
             (dbproc, di, type, data))
QUOREL_SYBDB(RETCODE, dbrpcinit, (DBPROCESS * dbproc, const char rpcname[], DBSMALLINT options), (dbproc, rpcname, options))
QUOREL_SYBDB(RETCODE, dbrpcparam,
             (DBPROCESS * dbproc, const char paramname[], BYTE status, int type, DBINT maxlen, DBINT datalen, BYTE* value),
             (dbproc, paramname, status, type, maxlen, datalen, value))
QUOREL_SYBDB(RETCODE, dbrpcsend, (DBPROCESS * dbproc), (dbproc))
}  // extern "C"
