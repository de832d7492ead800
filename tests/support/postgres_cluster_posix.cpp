// SPDX-License-Identifier: Apache-2.0
#include "support/postgres_cluster_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tervane::testing {
namespace {

namespace fs = std::filesystem;

// The newest installed server's programs.
std::string ServerBin() {
    std::string newest;
    int newestMajor = -1;
    std::error_code error;
    // With the error_code overload a missing folder gives an empty loop instead of an exception,
    // and the result stays empty.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string name = entry.path().filename().string();
        // Compared as numbers, since as text "9" would sort after "16". A name that is not a
        // number gives 0.
        const int major = std::atoi(name.c_str());
        if (major > newestMajor && fs::exists(entry.path() / "bin" / "initdb")) {
            newestMajor = major;
            newest = (entry.path() / "bin").string();
        }
    }
    return newest;
}

// Runs a server program, as the postgres user when this process is root
// (initdb and the server refuse root); its output goes to log. Its exit status.
int RunAs(const passwd* user, const std::vector<std::string>& args, const std::string& log) {
    const pid_t child = fork();
    // The group has to change before the user, because setgid is no longer permitted once root is
    // given up. The child leaves only through execv or _exit, so it never runs the test process's
    // exit handlers or flushes its buffers a second time.
    if (child == 0) {
        // The server's user first, so that every file it makes is its own.
        if (user != nullptr && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
        // Opened after the change of user, so the log's folder must be writable for that user.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 126 above marks a failed change of user.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A death by signal maps above 128, for instance 137 for signal 9, so it cannot pass for the
    // success value 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One server shared by the tests of this process. The first Start creates the folder, the data and
// the server, and calls made while it runs reuse it; Stop ends it and deletes the folder. mutex_
// is held through both, so callers on other threads wait until a start or stop is complete.
class Cluster {
public:
    ~Cluster() { Stop(); }

    // The folder of the socket; empty with why when the server is not running.
    const std::string& Start(std::string* why) {
        std::lock_guard lock(mutex_);
        if (running_ || !failure_.empty()) {
            *why = failure_;
            return dir_;
        }
        failure_ = Started();
        if (!failure_.empty()) {
            *why = failure_;
            static const std::string none;
            return none;
        }
        running_ = true;
        return dir_;
    }

    void Stop() {
        std::lock_guard lock(mutex_);
        // An immediate stop skips the orderly shutdown, which is no loss as the data is deleted
        // next. -w waits for the server to be gone before its folder is removed.
        if (running_) RunAs(user_, {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, dir_ + "/server.log");
        running_ = false;
        std::error_code ignored;
        // Tested apart from running_, so a folder left by a start that failed halfway is removed
        // too.
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
        dir_.clear();
    }

private:
    std::string Started() {
        bin_ = ServerBin();
        if (bin_.empty()) return "no PostgreSQL server under /usr/lib/postgresql: apt-get install postgresql";
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tervane-pg-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return "cannot make a temporary folder";
        dir_ = pattern;
        // mkdtemp makes the folder for its owner alone, here root, so the postgres user could not
        // enter it without the chown.
        if (geteuid() == 0) {
            user_ = getpwnam("postgres");
            if (user_ == nullptr) return "no postgres user to run the server as";
            if (chown(dir_.c_str(), user_->pw_uid, user_->pw_gid) != 0) return "cannot hand the folder to postgres";
        }
        const std::string log = dir_ + "/server.log";
        // -U fixes the superuser's name whichever account runs initdb, to match the user=postgres
        // in Uri; with trust no password is needed.
        if (RunAs(user_, {bin_ + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "-A", "trust", "-E", "UTF8",
                          "--locale=C", "--no-sync"},
                  dir_ + "/initdb.log") != 0)
            return "initdb failed";
        // No TCP at all: the socket in the private folder is the only way in.
        if (RunAs(user_, {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", log, "-w", "-o",
                          "-k " + dir_ + " -c listen_addresses='' -c fsync=off", "start"},
                  dir_ + "/pg_ctl.log") != 0)
            return "the server did not start";
        // pg_ctl start was given -w, so the server already accepts connections and a database can
        // be created at once.
        return "";
    }

    std::mutex mutex_;
    std::string bin_;
    std::string dir_;
    // Null means that the programs run as this process's own user.
    const passwd* user_ = nullptr;
    bool running_ = false;
    std::string failure_;
};

Cluster& TheCluster() {
    static Cluster cluster;
    return cluster;
}

// Stops the server once every test has run, before static objects go.
class ClusterStop : public ::testing::Environment {
public:
    void TearDown() override { TheCluster().Stop(); }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kClusterStop = ::testing::AddGlobalTestEnvironment(new ClusterStop);

std::string Uri(const std::string& socketDir, const std::string& database) {
    return "postgresql:///" + database + "?host=" + socketDir + "&user=postgres";
}

}  // namespace

int RunPostgresSql(const std::string& uri, const std::string& sql, std::string* why) {
    // Even a failed attempt returns an object that holds the error text and must be given to
    // PQfinish, so both branches meet there. The text is copied into why before its owner is
    // freed.
    PGconn* connection = PQconnectdb(uri.c_str());
    int failed = 1;
    if (PQstatus(connection) != CONNECTION_OK) {
        *why = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        // Statements with and without rows both count as success; an empty sql string has a status
        // of its own and returns 1.
        failed = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? 0 : 1;
        if (failed != 0) *why = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(connection);
    return failed;
}

std::string NewPostgresDatabase(std::string* why) {
    const std::string socketDir = TheCluster().Start(why);
    if (socketDir.empty()) return "";
    // Atomic, so that callers on several threads get different names: store1, store2 and so on. A
    // number whose CREATE DATABASE failed is not used again.
    static std::atomic<int> next{0};
    const std::string name = "store" + std::to_string(++next);
    if (RunPostgresSql(Uri(socketDir, "postgres"), "CREATE DATABASE " + name, why) != 0) return "";
    return Uri(socketDir, name);
}

}  // namespace tervane::testing
