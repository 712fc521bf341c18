// The launcher's answers to its control socket's requests.
#include "VirtualMac/Launcher/Launcher.hpp"

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/PropertyList.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/HashBudget.hpp"
#include "VirtualMac/Launcher/Paths.hpp"

namespace calvane::launcher {
namespace {

Reply failure(std::string error) { return Reply{false, std::nullopt, "", "", {}, std::move(error)}; }

Reply success(ServiceState state, std::string label = "", std::string bundle = "") {
    return Reply{true, state, std::move(label), std::move(bundle), {}, ""};
}

// A null registration is a valid answer here, so findRegistration's result can be passed straight
// in. Whether approval is awaited does not show in the state: such a registration still reads as
// requiresApproval.
ServiceState stateOf(const Registration* registration) {
    if (!registration) return ServiceState::notRegistered;
    return registration->enabled ? ServiceState::enabled : ServiceState::requiresApproval;
}

}  // namespace

// Takes the two commands that work from the saved registrations alone. The commands that depend on
// the caller's bundle go through handleChecked with a resolution already made; sent here, they are
// answered as unknown.
Reply Launcher::handle(const Request& request, const Caller& caller) {
    if (request.command == "approve") return handleApprove(request, caller);
    if (request.command == "list") return handleList();
    return failure("Unknown command \"" + request.command + "\".");
}

Reply Launcher::handleChecked(const Request& request, const Caller& caller, const Resolution& resolved) {
    // Registering comes before the test for a failed resolution because handleRegister logs that
    // refusal itself.
    if (request.command == "register") return handleRegister(request, caller, resolved);
    if (const auto* problem = std::get_if<std::string>(&resolved)) {
        // For status, a bundle or property list that cannot be resolved is an answer and not an
        // error: the reply succeeds with notFound and leaves label and bundle empty. The other
        // commands pass the reason on as a failure.
        if (request.command == "status") return success(ServiceState::notFound);
        return failure(*problem);
    }
    const auto& r = std::get<Resolved>(resolved);
    if (request.command == "status")
        return success(stateOf(findRegistration(registrations_, r.definition.label, r.bundle)), r.definition.label, r.bundle);
    // handleAwaitApproval and handleUnregister use findRegistration's result without testing it
    // for null, and this check is what makes that valid. Keep it ahead of both.
    if (!findRegistration(registrations_, r.definition.label, r.bundle))
        return failure(r.definition.label + " is not registered by this app.");
    if (request.command == "awaitApproval") return handleAwaitApproval(r);
    // Whatever command is left ends here, so a new command must be matched above this line or it
    // will unregister the caller's service.
    return handleUnregister(r, caller);
}

Reply Launcher::handleAwaitApproval(const Resolved& r) {
    const std::string& label = r.definition.label;
    const ServiceState state = stateOf(findRegistration(registrations_, label, r.bundle));
    // Asked again, it changes nothing: nothing is written or logged.
    if (state != ServiceState::requiresApproval || findRegistration(registrations_, label, r.bundle)->approvalAwaited)
        return success(state, label, r.bundle);
    // The change is made in a copy, so that a failed save leaves the registrations in memory as
    // they were.
    Registrations next = registrations_;
    findRegistration(next, label, r.bundle)->approvalAwaited = true;
    if (auto error = commit(std::move(next))) return failure(*error);
    log_.log(label + " from " + printable(r.bundle) + " awaits approval: " + approvalCommand(label, r.bundle));
    return success(state, label, r.bundle);
}

Reply Launcher::handleUnregister(const Resolved& r, const Caller& caller) {
    const std::string& label = r.definition.label;
    const auto* registration = findRegistration(registrations_, label, r.bundle);
    // The right to unregister belongs to the user recorded at registration, not to everyone who
    // runs the app: if uid 501 registered it, uid 502 is refused from the very same bundle, while
    // uid 0 may go ahead.
    if (caller.uid != 0 && caller.uid != registration->registeredBy) {
        log_.error("Refused to unregister " + label + " from " + printable(r.bundle) + " for uid " + std::to_string(caller.uid));
        return failure("Only root or the user who registered " + label + " from " + printable(r.bundle) + " may unregister it.");
    }
    // Read before the commit, which replaces the vector that `registration` points into; the
    // pointer must not be used after it.
    const bool wasApproved = registration->enabled;
    Registrations next = registrations_;
    std::erase_if(next, [&](const Registration& e) { return e.label == label && e.bundle == r.bundle; });
    if (auto error = commit(std::move(next))) return failure(*error);
    // Another bundle's approved registration of the label keeps its daemon.
    if (wasApproved) stopService(label);
    log_.log("Unregistered " + label + " from " + printable(r.bundle));
    return success(ServiceState::notRegistered, label, r.bundle);
}

// Works from the running caller inwards: its program gives the bundle, the bundle gives the
// property list, and that names the daemon. The first step that fails ends it with a text for the
// user. No registration is read or changed here.
Launcher::Resolution Launcher::resolve(const std::string& plist, const Caller& caller, bool signedCaller,
                                      const SignatureChecker& checkSignature) {
    // The name becomes the last component of a path below, so a name with a folder in it has to be
    // refused before any file is opened.
    if (!isPlainPlistName(plist)) return "\"" + plist + "\" is not a property list's file name.";
    auto program = callerProgram(caller);
    if (auto* problem = std::get_if<std::string>(&program)) return *problem;
    auto& exe = std::get<CallerProgram>(program);
    const auto bundle = Bundle::containing(exe.path);
    if (!bundle) return "The caller " + printable(exe.path) + " does not run from an app bundle (X.app/Contents/MacOS).";
    Resolved resolved{bundle->bundlePath(), plist, {}, ""};
    // The path is stored, listed and logged: it must name this bundle and print as one line.
    if (auto problem = pathTextProblem(resolved.bundle)) return "The bundle cannot be registered: " + *problem;
    // For a caller that is not signed the team stays empty, and the registration is stored with
    // that empty team.
    if (signedCaller) {
        // The bound of the daemon's checks of its peers: nothing larger is hashed.
        struct stat st {};
        if (::fstat(exe.file.get(), &st) != 0 || st.st_size > codesign::maximumPeerProgramSize)
            return "The calling app is too large to check (over " +
                   std::to_string(codesign::maximumPeerProgramSize / (1024 * 1024)) + " MiB).";
        // The check reads the descriptor whose size was just tested, not the path, so both concern
        // the same file. An empty result means that no check was made, which is told apart from a
        // signature found to be bad.
        const auto signature = checkSignature(exe.file.get(), xpc::hashGateOf(caller.uid));
        if (!signature) return std::string("The launcher checks no more programs of this user for now; try again later.");
        if (const auto* problem = std::get_if<codesign::SignatureProblem>(&*signature))
            return "The calling app is not validly signed: " + std::string(codesign::describe(*problem));
        resolved.team = std::get<codesign::SigningIdentity>(*signature).team;
    }

    const auto bundleComponents = splitAbsolutePath(resolved.bundle);
    if (!bundleComponents) return resolved.bundle + " is not a plain absolute path.";
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto bundleDir = openBelow(root.get(), "", *bundleComponents, Trust::unchecked, true);
    if (auto* problem = std::get_if<std::string>(&bundleDir)) return *problem;
    // Borrowed from `bundleDir`, which must stay open until the daemon has been looked up. Both
    // the property list and the daemon are found from this one descriptor, so they come from the
    // same folder even if the bundle is renamed meanwhile.
    const int bundleFd = std::get<Fd>(bundleDir).get();
    auto plistFile = openBelow(bundleFd, resolved.bundle, {"Contents", "Library", "LaunchDaemons", plist}, Trust::unchecked);
    if (auto* problem = std::get_if<std::string>(&plistFile)) return *problem;
    const auto text = readAll(std::get<Fd>(plistFile).get(), maximumPlistBytes);
    if (!text) return "Cannot read the property list " + plist + ".";
    const auto root_ = plist::parse(*text);
    // A parse that yields null needs no test of its own: readDaemonDefinition refuses it as not
    // being a dictionary.
    auto definition = readDaemonDefinition(root_.get());
    if (auto* problem = std::get_if<std::string>(&definition)) return *problem;
    resolved.definition = std::move(std::get<DaemonDefinition>(definition));
    // Opened only to find out whether the program can be reached. The descriptor closes on return,
    // and the result keeps just the path's components.
    auto daemon = openBelow(bundleFd, resolved.bundle, resolved.definition.program, Trust::unchecked);
    if (auto* problem = std::get_if<std::string>(&daemon)) return "BundleProgram: " + *problem;
    // Asked last on purpose: a process that is still alive here was alive during all the reading
    // above, so its process ID cannot have passed to another program in between.
    if (!caller.pidfd || !caller.pidfd->isAlive()) return std::string("The calling process is gone.");
    return resolved;
}

// Saves first and changes memory second, so the two agree after a failure as well. Callers return
// on an error before they stop a daemon or open a socket. After success, every pointer or
// reference into the old registrations_ is invalid.
std::optional<std::string> Launcher::commit(Registrations next) {
    if (auto error = state_.save(next)) {
        log_.error("Cannot save the state: " + *error);
        return "The launcher cannot save its state: " + *error;
    }
    registrations_ = std::move(next);
    return std::nullopt;
}

Reply Launcher::handleRegister(const Request& request, const Caller& caller, const Resolution& resolved) {
    if (const auto* problem = std::get_if<std::string>(&resolved)) {
        log_.error("Refused to register " + printable(request.plist) + ": " + *problem);
        return failure(*problem);
    }
    const auto& r = std::get<Resolved>(resolved);
    const std::string label = r.definition.label;
    // Starts out neither approved nor awaiting approval, so storing it over an older entry also
    // withdraws that entry's approval.
    Registration registration{label, r.bundle, r.plist, r.definition.program, r.team, caller.uid, false, false, ""};
    Registrations next = registrations_;
    bool wasApproved = false;
    if (auto* old = findRegistration(next, label, r.bundle)) {
        // The user is not compared: when a second user registers the same unchanged app, the
        // approval stands and the first user remains the one who may unregister it. A different
        // team alone, with the same property list and program, counts as a change.
        if (old->plist == registration.plist && old->program == registration.program && old->team == registration.team)
            return success(stateOf(old), label, r.bundle);
        // The bundle's registration changed: it needs a new approval, and its daemon goes.
        wasApproved = old->enabled;
        *old = registration;
    } else {
        // Only a new entry is held to the limit; a changed one takes the place of its old self and
        // makes the list no longer.
        if (auto limit = waitingLimitReached(next, caller.uid)) {
            log_.error("Refused to register " + label + " from " + printable(r.bundle) + ": " + *limit);
            return failure(*limit);
        }
        // Another bundle's registration of the label, approved or not, stays as it is.
        next.push_back(registration);
    }
    if (auto error = commit(std::move(next))) return failure(*error);
    // Stopped only once the withdrawn approval is saved. Had the save failed, the old approval
    // would still hold and its daemon would rightly keep running.
    if (wasApproved) stopService(label);
    log_.log("Registered " + label + " from " + printable(r.bundle) + " by uid " + std::to_string(caller.uid) +
             "; it waits for approval: " + approvalCommand(label, r.bundle));
    return success(ServiceState::requiresApproval, label, r.bundle);
}

Reply Launcher::handleApprove(const Request& request, const Caller& caller) {
    if (caller.uid != 0) {
        log_.error("Refused approval of " + request.label + " asked by uid " + std::to_string(caller.uid));
        return failure("Only root may approve services.");
    }
    const auto chosen = chooseForApproval(registrations_, request.label, request.bundle);
    if (const auto* refused = std::get_if<std::string>(&chosen)) return failure(*refused);
    const Registration& registration = *std::get<const Registration*>(chosen);
    if (registration.enabled) return success(ServiceState::enabled, request.label, registration.bundle);
    // Copied because `registration` refers into registrations_, which the commit replaces, and the
    // path is still needed afterwards. The previous bundle's path is copied below for the same
    // reason.
    const std::string bundle = registration.bundle;
    const auto* previous = approvedRegistration(registrations_, request.label);
    const std::string replaced = previous ? previous->bundle : "";
    Registrations next = registrations_;
    for (auto& r : next)
        if (r.label == request.label) {
            // One pass both grants and withdraws, which keeps at most one approved entry per
            // label. With /A.app approved and /B.app waiting, approving /B.app sets A to false and
            // B to true.
            r.enabled = r.bundle == bundle;
            if (r.enabled) r.approvalAwaited = false;
        }
    if (auto error = commit(std::move(next))) return failure(*error);
    // The bundle approved before goes back to waiting; its daemon is stopped, and the new
    // one starts only once that one has ended.
    if (!replaced.empty()) stopService(request.label);
    // The approval is already saved at this point, so a listener that cannot be opened is reported
    // but does not undo it.
    if (auto problem = openListener(request.label)) {
        log_.error(*problem);
        return failure(*problem);
    }
    log_.log("Approved " + request.label + " from " + printable(bundle) + (replaced.empty() ? "" : " in place of " + printable(replaced)));
    return success(ServiceState::enabled, request.label, bundle);
}

Reply Launcher::handleList() const {
    Reply reply{true, std::nullopt, "", "", {}, ""};
    std::vector<const Registration*> sorted;
    for (const auto& r : registrations_) sorted.push_back(&r);
    // By label, the approved bundle first.
    std::sort(sorted.begin(), sorted.end(), [](const Registration* a, const Registration* b) {
        // `enabled` is taken from the opposite side to reverse its order, since false sorts before
        // true. With a approved and b waiting under one label, the tuples compare false with true,
        // so a comes first.
        return std::tie(a->label, b->enabled, a->bundle) < std::tie(b->label, a->enabled, b->bundle);
    });
    for (const auto* r : sorted) {
        ServiceSummary s{r->label, stateOf(r), r->bundle, r->approvalAwaited, std::nullopt, r->lastExit};
        // Services are kept by label, which several bundles may share. Testing `enabled` gives the
        // process ID to the approved bundle alone and not to those waiting under the same label.
        if (const auto it = services_.find(r->label); r->enabled && it != services_.end() && it->second.daemon)
            s.runningPid = it->second.daemon->pid();
        reply.services.push_back(std::move(s));
    }
    return reply;
}

}  // namespace calvane::launcher
