/*
 * Holds the tray's interface strings in an English and a French table plus a process-wide switch
 * choosing between them. setLang sets the switch; T looks a key up in the active table and falls
 * back to the key itself; clientsText builds the phone-count line through T. chooseLanguage picks
 * the code by precedence, for passing to setLang. A key missing from one table shows as its raw
 * name only in that language.
 */
#include "i18n.h"

#include <atomic>

#include "build_settings.h"

namespace qv::tray {
namespace {

// Atomic so setLang and T may run on different threads; it is the only state the lookups share.
std::atomic<bool> gFrench{false};

}  // namespace

const strs& englishTable() {
    // Built once on first use by a thread-safe static initialiser; the map's transparent
    // comparator lets T search with a string_view without building a string. The website entry
    // takes its text from the build setting.
    static const strs t = {
        {"title", "Quorvel"},
        {"tagline", "Your phone is the trackpad"},
        {"mode_lan", "Local network"},
        {"mode_lan_d", "Same Wi-Fi · fastest, fully local"},
        {"mode_remote", "Remote"},
        {"mode_remote_d", "From anywhere · end-to-end encrypted"},
        {"start", "Start"},
        {"stop", "Stop"},
        {"st_idle", "Stopped"},
        {"st_starting", "Starting…"},
        {"st_waiting", "Scan the code with your phone"},
        {"st_paired", "Phone connected"},
        {"remember", "Remember this computer"},
        {"remember_d", "Saved phones reconnect in one tap"},
        {"remember_old", "Update the Quorvel agent (1.1.0+) to use this"},
        {"saved_hint", "Saved — your phone can reconnect to this computer anytime"},
        {"clients_1", "1 phone connected"},
        {"clients_n", "%d phones connected"},
        {"copy", "Copy link"},
        {"copied", "Copied!"},
        {"open_phone", "Or open this link on your phone:"},
        {"no_agent", "Agent not found. Install the Quorvel agent."},
        {"unknown_ip", "unknown"},
        {"menu_show", "Open Quorvel"},
        {"menu_start_lan", "Start on the local network"},
        {"menu_start_rem", "Start remotely"},
        {"menu_stop", "Stop the session"},
        {"menu_copy", "Copy the pairing link"},
        {"menu_autostart", "Start with Windows"},
        {"menu_update", "Update the agent…"},
        {"menu_website", kWebsiteHost},
        {"menu_quit", "Quit"},
        {"tip_idle", "Quorvel — stopped"},
        {"tip_starting", "Quorvel — starting…"},
        {"tip_waiting", "Quorvel — waiting for a phone"},
        {"tip_paired", "Quorvel — phone connected"},
        {"balloon_paired", "Your phone is now this computer's trackpad and keyboard."},
        {"balloon_bye", "The phone disconnected."},
        {"update_done", "The agent is up to date."},
        {"update_fail", "Could not update the agent."},
        {"hint_tray", "Right-click the tray icon for more."},
    };
    return t;
}

const strs& frenchTable() {
    // clients_n must keep its "%d" placeholder for clientsText.
    static const strs t = {
        {"title", "Quorvel"},
        {"tagline", "Votre téléphone devient le trackpad"},
        {"mode_lan", "Réseau local"},
        {"mode_lan_d", "Même Wi-Fi · le plus rapide, 100% local"},
        {"mode_remote", "À distance"},
        {"mode_remote_d", "Depuis partout · chiffré de bout en bout"},
        {"start", "Démarrer"},
        {"stop", "Arrêter"},
        {"st_idle", "Arrêté"},
        {"st_starting", "Démarrage…"},
        {"st_waiting", "Scannez le code avec votre téléphone"},
        {"st_paired", "Téléphone connecté"},
        {"remember", "Mémoriser cet ordinateur"},
        {"remember_d", "Les téléphones enregistrés se reconnectent en un geste"},
        {"remember_old", "Mettez à jour l'agent Quorvel (1.1.0+) pour l'utiliser"},
        {"saved_hint", "Enregistré — votre téléphone peut se reconnecter à cet ordinateur à tout moment"},
        {"clients_1", "1 téléphone connecté"},
        {"clients_n", "%d téléphones connectés"},
        {"copy", "Copier le lien"},
        {"copied", "Copié !"},
        {"open_phone", "Ou ouvrez ce lien sur votre téléphone :"},
        {"no_agent", "Agent introuvable. Installez l'agent Quorvel."},
        {"unknown_ip", "inconnu"},
        {"menu_show", "Ouvrir Quorvel"},
        {"menu_start_lan", "Démarrer sur le réseau local"},
        {"menu_start_rem", "Démarrer à distance"},
        {"menu_stop", "Arrêter la session"},
        {"menu_copy", "Copier le lien d'appairage"},
        {"menu_autostart", "Démarrer avec Windows"},
        {"menu_update", "Mettre à jour l'agent…"},
        {"menu_website", kWebsiteHost},
        {"menu_quit", "Quitter"},
        {"tip_idle", "Quorvel — arrêté"},
        {"tip_starting", "Quorvel — démarrage…"},
        {"tip_waiting", "Quorvel — en attente d'un téléphone"},
        {"tip_paired", "Quorvel — téléphone connecté"},
        {"balloon_paired", "Votre téléphone est maintenant le trackpad et le clavier de cet ordinateur."},
        {"balloon_bye", "Le téléphone s'est déconnecté."},
        {"update_done", "L'agent est à jour."},
        {"update_fail", "Impossible de mettre à jour l'agent."},
        {"hint_tray", "Clic droit sur l'icône pour plus d'options."},
    };
    return t;
}

void setLang(std::string_view code) {
    std::string lower(code);
    // Only ASCII A to Z are lowered; other bytes pass through unchanged.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // rfind from position 0 is a prefix test: "fr", "FR-ca" and "fr_FR" select French, while "en"
    // or an empty code select English.
    gFrench = lower.rfind("fr", 0) == 0;
}

bool frenchActive() { return gFrench; }

std::string T(std::string_view key) {
    // The switch is read once, so a concurrent setLang cannot mix tables within one lookup.
    const strs& t = gFrench ? frenchTable() : englishTable();
    auto it = t.find(key);
    return it == t.end() ? std::string(key) : it->second;
}

// uiLanguage is only called when both flag and env are empty.
std::string chooseLanguage(std::string_view flag, std::string_view env,
                           const std::function<std::string()>& uiLanguage) {
    if (!flag.empty()) return std::string(flag);
    if (!env.empty()) return std::string(env);
    return uiLanguage();
}

std::string clientsText(int n) {
    // Only exactly 1 takes the singular text; n=0 gives "0 phones connected".
    if (n == 1) return T("clients_1");
    std::string f = T("clients_n");
    // Only the first "%d" is replaced; text without one comes back unchanged.
    if (auto p = f.find("%d"); p != std::string::npos) f.replace(p, 2, std::to_string(n));
    return f;
}

}  // namespace qv::tray
