// PostgreSQL for benches on several hosts, which cannot share a counter file safely (locks over
// network file systems are not to be trusted): -N<address>:postgresql://... takes each number
// from the sequence quillon_serial, -Lpostgresql://... writes each board's row into the table
// quillon_boards, both made when missing. Connection strings follow libpq's rules; a password
// comes from ~/.pgpass (PGPASSFILE) or PGPASSWORD, never from the command line, where every
// user of the machine can read it.
#include "programmer/programmer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool DatabaseNamed(const char* text) {
    return std::strncmp(text, "postgresql://", 13) == 0 ||
           std::strncmp(text, "postgres://", 11) == 0;
}

#ifndef QUILLON_HAVE_LIBPQ

bool DatabaseBuilt() {
    return false;
}

bool DatabaseCheckConninfo(int letter, const char*) {
    Say(SAY_ERROR, MSG_DB_NOT_BUILT, letter);
    return false;
}
bool DatabaseOpen(DatabaseUse, const char*) {
    return false;
}
bool DatabaseNextSerial(uint32_t*) {
    return false;
}
bool DatabaseWriteRow(const char* const*) {
    return false;
}
void DatabaseClose() {}

#else

#include <libpq-fe.h>

namespace {

// The sequence stops below 0xFFFFFFFF, what erased flash reads, as the counter file does.
const char* const SETUP_SERIAL =
    "CREATE SEQUENCE IF NOT EXISTS quillon_serial AS bigint MINVALUE 0 MAXVALUE 4294967294 "
    "START 1 NO CYCLE";
const char* const SETUP_LOG = "CREATE TABLE IF NOT EXISTS quillon_boards ("
                              "id bigserial PRIMARY KEY, utc_time timestamptz NOT NULL, "
                              "host text NOT NULL, quillon_version text NOT NULL, "
                              "adapter text NOT NULL, device_id text NOT NULL, "
                              "image text NOT NULL, image_sha256 text NOT NULL, serial bigint, "
                              "operation text NOT NULL, result text NOT NULL, "
                              "seconds numeric(10, 1) NOT NULL)";
const char* const NEXT_SERIAL = "SELECT nextval('quillon_serial')";
const char* const INSERT_ROW =
    "INSERT INTO quillon_boards (utc_time, host, quillon_version, adapter, device_id, image, "
    "image_sha256, serial, operation, result, seconds) VALUES ($1::timestamptz, $2, $3, $4, $5, "
    "$6, $7, NULLIF($8, '')::bigint, $9, $10, $11::numeric)";
// Two benches that make the sequence or the table at the same moment would collide in the
// catalogue; the transaction's advisory lock takes them one after the other.
const char* const SETUP_LOCK = "SELECT pg_advisory_xact_lock(4715327)";
const int ROW_FIELDS = 11;

PGconn* gConnection[2] = {nullptr, nullptr};

// libpq's message on one line, without its line end.
std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    for (char& c : line) {
        c = c == '\n' || c == '\t' ? ' ' : c;
    }
    return line;
}

// The server's notices ("relation ... already exists, skipping" from the set-up) are for a
// database console, not for the bench's standard error.
void IgnoreNotice(void*, const char*) {}

int UseLetter(DatabaseUse use) {
    return use == DATABASE_SERIAL ? 'N' : 'L';
}

// One command; false with libpq's reason in why.
bool Run(PGconn* connection, const char* command, std::string* why) {
    PGresult* result = PQexec(connection, command);
    const ExecStatusType status = PQresultStatus(result);
    const bool good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!good) {
        *why = OneLine(PQerrorMessage(connection));
    }
    PQclear(result);
    return good;
}

bool Setup(PGconn* connection, DatabaseUse use, std::string* why) {
    const char* make = use == DATABASE_SERIAL ? SETUP_SERIAL : SETUP_LOG;
    if (Run(connection, "BEGIN", why) && Run(connection, SETUP_LOCK, why) &&
        Run(connection, make, why) && Run(connection, "COMMIT", why)) {
        return true;
    }
    std::string ignored;
    Run(connection, "ROLLBACK", &ignored);
    return false;
}

} // namespace

bool DatabaseBuilt() {
    return true;
}

bool DatabaseCheckConninfo(int letter, const char* conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo, &error);
    if (options == nullptr) {
        Say(SAY_ERROR, MSG_DB_BAD_CONNINFO, letter, OneLine(error).c_str());
        PQfreemem(error);
        return false;
    }
    bool secret = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const bool password = std::strcmp(option->keyword, "password") == 0 ||
                              std::strcmp(option->keyword, "sslpassword") == 0;
        secret = secret || (password && option->val != nullptr && option->val[0] != '\0');
    }
    PQconninfoFree(options);
    if (secret) {
        Say(SAY_ERROR, MSG_DB_PASSWORD, letter);
    }
    return !secret;
}

bool DatabaseOpen(DatabaseUse use, const char* conninfo) {
    // The string's own settings come after these defaults and win over them. A server that
    // goes away mid-run (a pulled cable, a host that died) is noticed within some 10 s by TCP
    // keepalives and, from libpq 12 on, the wait for unacknowledged data, rather than by the
    // system's default of minutes to hours; over a Unix socket none of them applies.
    std::vector<const char*> keywords = {"connect_timeout", "fallback_application_name",
                                         "keepalives_idle", "keepalives_interval",
                                         "keepalives_count"};
    std::vector<const char*> values = {"10", "quillon", "5", "2", "3"};
    if (PQlibVersion() >= 120000) {
        keywords.push_back("tcp_user_timeout");
        values.push_back("10000");
    }
    keywords.insert(keywords.end(), {"dbname", nullptr});
    values.insert(values.end(), {conninfo, nullptr});
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    std::string why;
    if (PQstatus(connection) != CONNECTION_OK) {
        Say(SAY_ERROR, MSG_DB_UNREACHABLE, UseLetter(use),
            OneLine(PQerrorMessage(connection)).c_str());
        PQfinish(connection);
        return false;
    }
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    if (!Setup(connection, use, &why)) {
        Say(SAY_ERROR, MSG_DB_SETUP_FAILED, UseLetter(use), why.c_str());
        PQfinish(connection);
        return false;
    }
    gConnection[use] = connection;
    return true;
}

bool DatabaseNextSerial(uint32_t* number) {
    PGresult* result = PQexec(gConnection[DATABASE_SERIAL], NEXT_SERIAL);
    const bool answered = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    const long long value = answered ? std::atoll(PQgetvalue(result, 0, 0)) : -1;
    if (!answered) {
        Say(SAY_ERROR, MSG_DB_SERIAL_FAILED,
            OneLine(PQerrorMessage(gConnection[DATABASE_SERIAL])).c_str());
    } else if (value < 0 || value >= 0xFFFFFFFFLL) {
        Say(SAY_ERROR, MSG_DB_SERIAL_OUTSIDE, value);
    }
    PQclear(result);
    if (value < 0 || value >= 0xFFFFFFFFLL) {
        return false;
    }
    *number = static_cast<uint32_t>(value);
    return true;
}

bool DatabaseWriteRow(const char* const* fields) {
    PGresult* result = PQexecParams(gConnection[DATABASE_LOG], INSERT_ROW, ROW_FIELDS, nullptr,
                                    fields, nullptr, nullptr, 0);
    const bool good = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!good) {
        Say(SAY_ERROR, MSG_DB_ROW_FAILED,
            OneLine(PQerrorMessage(gConnection[DATABASE_LOG])).c_str());
    }
    PQclear(result);
    return good;
}

void DatabaseClose() {
    for (PGconn*& connection : gConnection) {
        if (connection != nullptr) {
            PQfinish(connection);
            connection = nullptr;
        }
    }
}

#endif
