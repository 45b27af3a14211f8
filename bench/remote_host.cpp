/*
 * Runs a child program and talks to it over two pipes, one text line per request and one per
 * answer. start() must succeed first: it launches the program and waits for its greeting, after
 * which each time() call writes a request and blocks until the answer arrives. The destructor ends
 * the conversation by closing the pipes.
 */
#include "remote_host.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

extern char **environ;

namespace bench {

RemoteHost::~RemoteHost() {
    if (to_)
        std::fclose(to_);
    if (from_)
        std::fclose(from_);
    // Reaped only after its input is closed, since the child may be waiting for that end of input.
    if (pid_ > 0) {
        int status;
        waitpid(pid_, &status, 0);
    }
}

bool RemoteHost::start(const std::vector<std::string> &command, std::string &error) {
    // A program that dies must end its requests with an error, not end the bench.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (command.empty() || pipe(in) != 0) {
        error = "cannot start the remote host";
        return false;
    }
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        error = "cannot start the remote host";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> args = command;
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; if it kept out[1], read_line would never see end of file
    // after the child died.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (spawned != 0) {
        // Keeps the destructor from waiting for a child that was never started.
        pid_ = -1;
        error = "cannot run " + command[0];
        return false;
    }
    std::string line;
    if (!read_line(line) || line.rfind("ready ", 0) != 0) {
        error = "the remote host did not start: " + command[0] + (line.empty() ? "" : ": " + line);
        return false;
    }
    version_ = line.substr(6);
    return true;
}

bool RemoteHost::read_line(std::string &line) {
    line.clear();
    if (!from_)
        return false;
    for (int ch; (ch = std::fgetc(from_)) != EOF;) {
        if (ch == '\n')
            return true;
        if (ch != '\r') // a Windows program writes text lines with CR LF
            line += char(ch);
    }
    // End of file before a newline is a failure, but the partial text stays in `line` for
    // start()'s message.
    return false;
}

bool RemoteHost::time(const PngFile &f, const Timing &t, double &seconds, int &runs) {
    if (!to_)
        return false;
    std::error_code ec;
    const std::string path = std::filesystem::absolute(f.path, ec).string();
    std::fprintf(to_, "%d %.9g %s\n", t.runs, t.minTime, path.c_str());
    // Without the flush the request could stay in the buffer while both sides wait.
    std::fflush(to_);
    std::string line;
    if (!read_line(line))
        return false;
    char *end = nullptr;
    seconds = std::strtod(line.c_str(), &end);
    runs = int(std::strtol(end, nullptr, 10));
    // An answer "0.0125 8" gives 0.0125 s and 8 runs; one that does not begin with a number is a
    // failure.
    return end != line.c_str();
}

} // namespace bench
