<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>vessa::launcher::RunNotice</name>
    <message>
        <source>%1 could not be installed</source>
        <translation>%1 konnte nicht installiert werden</translation>
    </message>
    <message>
        <source>Open Didorur Online to see what went wrong and to try again.</source>
        <translation>Öffnen Sie Didorur Online, um zu sehen, was schiefgegangen ist, und es erneut zu versuchen.</translation>
    </message>
    <message>
        <source>%1 has been checked</source>
        <translation>%1 wurde geprüft</translation>
    </message>
    <message>
        <source>Every file of the game is in order.</source>
        <translation>Alle Dateien des Spiels sind in Ordnung.</translation>
    </message>
    <message>
        <source>%1 is ready to play</source>
        <translation>%1 ist spielbereit</translation>
    </message>
    <message>
        <source>The download has finished. Open Didorur Online and press Play.</source>
        <translation>Der Download ist abgeschlossen. Öffnen Sie Didorur Online und klicken Sie auf Spielen.</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TClientPackageLayoutItem</name>
    <message>
        <source>time left unknown</source>
        <translation>Restzeit unbekannt</translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation>noch %1 s</translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation>noch %1 min</translation>
    </message>
    <message>
        <source>%1 h left</source>
        <translation>noch %1 h</translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation>noch %1 h %2 min</translation>
    </message>
    <message>
        <source>Default Client</source>
        <translation>Standard-Client</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Spielen</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Verify</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Paused %1</source>
        <translation>Angehalten %1</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Paused · press ▶ to resume</source>
        <translation>Angehalten · ▶ setzt fort</translation>
    </message>
    <message>
        <source>Paused. Click to resume.</source>
        <translation>Angehalten. Klicken zum Fortsetzen.</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Pausing...</source>
        <translation>Wird angehalten...</translation>
    </message>
    <message>
        <source>Checking files %1 %</source>
        <translation>Dateien werden geprüft %1 %</translation>
    </message>
    <message>
        <source>Writing...</source>
        <translation>Wird geschrieben...</translation>
    </message>
    <message>
        <source>Verifying files %1 %</source>
        <translation>Dateien werden überprüft %1 %</translation>
    </message>
    <message>
        <source>Verifying...</source>
        <translation>Wird überprüft...</translation>
    </message>
    <message>
        <source>%1
%2 MB reused from disk, %3 MB downloaded</source>
        <translation>%1
%2 MB von der Festplatte übernommen, %3 MB heruntergeladen</translation>
    </message>
    <message>
        <source>Needs %1, %2 free</source>
        <translation>Braucht %1, %2 frei</translation>
    </message>
    <message>
        <source>%1 · %2 free</source>
        <translation>%1 · %2 frei</translation>
    </message>
    <message>
        <source>Download %1 (%2 on disk)</source>
        <translation>%1 herunterladen (%2 auf der Festplatte)</translation>
    </message>
    <message>
        <source>Free space on the disk unknown</source>
        <translation>Freier Platz auf der Festplatte unbekannt</translation>
    </message>
    <message>
        <source>%1 free on the disk</source>
        <translation>%1 frei auf der Festplatte</translation>
    </message>
    <message>
        <source>Not enough free space: free %1 more before you start.</source>
        <translation>Nicht genug freier Platz: Schaffen Sie vor dem Start %1 mehr Platz.</translation>
    </message>
    <message>
        <source>Uninstall...</source>
        <translation>Deinstallieren...</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TLauncherApplication</name>
    <message>
        <source>Didorur Online could not reach its servers: this computer seems to have no working internet connection, or the connection was refused.

Please check your internet connection, then start Didorur Online again.</source>
        <translation>Didorur Online konnte seine Server nicht erreichen: Dieser Computer scheint keine funktionierende Internetverbindung zu haben, oder die Verbindung wurde abgelehnt.

Bitte prüfen Sie Ihre Internetverbindung und starten Sie Didorur Online dann erneut.</translation>
    </message>
    <message>
        <source>Didorur Online is currently down for maintenance. Please try again later.</source>
        <translation>Didorur Online wird gerade gewartet. Bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>Didorur Online cannot be started</source>
        <translation>Didorur Online kann nicht gestartet werden</translation>
    </message>
    <message>
        <source>The configuration from the update service was refused, so nothing was installed or started.

%1

Please try again later.</source>
        <translation>Die Konfiguration des Update-Dienstes wurde abgelehnt, daher wurde nichts installiert oder gestartet.

%1

Bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>Didorur Online cannot start</source>
        <translation>Didorur Online kann nicht starten</translation>
    </message>
    <message>
        <source>A critical error occurred while accessing a file:
%1
Please reinstall Launcher.</source>
        <translation>Beim Zugriff auf eine Datei ist ein schwerer Fehler aufgetreten:
%1
Bitte installieren Sie den Launcher neu.</translation>
    </message>
    <message>
        <source>Install location not changed</source>
        <translation>Installationsort nicht geändert</translation>
    </message>
    <message>
        <source>Client patching failed</source>
        <translation>Aktualisierung des Clients fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not determine patch information. Your client might no longer be supported.</source>
        <translation>Die Aktualisierungsdaten konnten nicht ermittelt werden. Ihr Client wird möglicherweise nicht mehr unterstützt.</translation>
    </message>
    <message>
        <source>Contacting the update server...</source>
        <translation>Verbindung zum Update-Server...</translation>
    </message>
    <message>
        <source>Checking for game updates...</source>
        <translation>Suche nach Spiel-Updates...</translation>
    </message>
    <message>
        <source>Updating the launcher...</source>
        <translation>Der Launcher wird aktualisiert...</translation>
    </message>
    <message>
        <source>(%1 s)</source>
        <translation>(%1 s)</translation>
    </message>
    <message>
        <source>Games not moved</source>
        <translation>Spiele nicht verschoben</translation>
    </message>
    <message>
        <source>The games stay in %1 and are played from there.

%2</source>
        <translation>Die Spiele bleiben in %1 und werden von dort gespielt.

%2</translation>
    </message>
    <message>
        <source>Uninstall incomplete</source>
        <translation>Deinstallation unvollständig</translation>
    </message>
    <message>
        <source>The launcher is not ready yet.</source>
        <translation>Der Launcher ist noch nicht bereit.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TLauncherMainWindow</name>
    <message>
        <source>launcher.about.title</source>
        <translation>Über Didorur Online</translation>
    </message>
    <message>
        <source>Make sure you have enough free disk space and the application isn&apos;t currently running, then try again.</source>
        <translation>Stellen Sie sicher, dass genug freier Speicherplatz vorhanden ist und die Anwendung nicht läuft, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>A file name of the package is too long for the file system of the installation folder.</source>
        <translation>Ein Dateiname des Pakets ist zu lang für das Dateisystem des Installationsordners.</translation>
    </message>
    <message>
        <source>The installation folder or a file in it is read-only. Make sure you may write to it, then try again.</source>
        <translation>Der Installationsordner oder eine Datei darin ist schreibgeschützt. Stellen Sie sicher, dass Sie darin schreiben dürfen, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>A file of the package has a size the file system of the installation folder cannot hold.</source>
        <translation>Eine Datei des Pakets ist zu groß für das Dateisystem des Installationsordners.</translation>
    </message>
    <message>
        <source>A file of the package could not be written. Make sure the application isn&apos;t currently running, then try again.</source>
        <translation>Eine Datei des Pakets konnte nicht geschrieben werden. Stellen Sie sicher, dass die Anwendung nicht läuft, und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The installation of %1 failed.

Not all files necessary could be downloaded. Please try again later.</source>
        <translation>Die Installation von %1 ist fehlgeschlagen.

Nicht alle nötigen Dateien konnten heruntergeladen werden. Bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>The installation of %1 failed.

%2</source>
        <translation>Die Installation von %1 ist fehlgeschlagen.

%2</translation>
    </message>
    <message>
        <source>The installation of %1 failed.

Verification of game data failed!</source>
        <translation>Die Installation von %1 ist fehlgeschlagen.

Die Prüfung der Spieldaten ist fehlgeschlagen!</translation>
    </message>
    <message>
        <source>The installation of %1 failed.

The package cannot be installed as its description stands; no file was changed.</source>
        <translation>Die Installation von %1 ist fehlgeschlagen.

Das Paket kann so, wie es beschrieben ist, nicht installiert werden; keine Datei wurde verändert.</translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation> und %1 weitere</translation>
    </message>
    <message>
        <source>Every file of %1 is as it should be. Nothing needs to be repaired.</source>
        <translation>Alle Dateien von %1 sind in Ordnung. Nichts muss repariert werden.</translation>
    </message>
    <message>
        <source>One file of %1 is damaged or missing: %2.</source>
        <translation>Eine Datei von %1 ist beschädigt oder fehlt: %2.</translation>
    </message>
    <message>
        <source>%1 files of %2 are damaged or missing: %3.</source>
        <translation>%1 Dateien von %2 sind beschädigt oder fehlen: %3.</translation>
    </message>
    <message>
        <source>Repair downloads only the damaged parts; everything else stays as it is.</source>
        <translation>Die Reparatur lädt nur die beschädigten Teile herunter; alles andere bleibt, wie es ist.</translation>
    </message>
    <message>
        <source>Installation failed</source>
        <translation>Installation fehlgeschlagen</translation>
    </message>
    <message>
        <source>Verification finished</source>
        <translation>Prüfung abgeschlossen</translation>
    </message>
    <message>
        <source>Files need repair</source>
        <translation>Dateien müssen repariert werden</translation>
    </message>
    <message>
        <source>Repair</source>
        <translation>Reparieren</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Connection problem</source>
        <translation>Verbindungsproblem</translation>
    </message>
    <message>
        <source>Could not connect to the update service.

Please try again later.
</source>
        <translation>Keine Verbindung zum Update-Dienst.

Bitte versuchen Sie es später erneut.
</translation>
    </message>
    <message>
        <source>Failed to obtain information.</source>
        <translation>Informationen konnten nicht abgerufen werden.</translation>
    </message>
    <message>
        <source>Loading, please wait...</source>
        <translation>Wird geladen, bitte warten...</translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation>Download fehlgeschlagen</translation>
    </message>
    <message>
        <source>Diagnostic information: %1</source>
        <translation>Diagnoseinformationen: %1</translation>
    </message>
    <message>
        <source>launcher.about.text</source>
        <extracomment>%1 first year, %2 current year, %3 and %4 link to the LGPL v3 text, %5 and %6 link to the framework&apos;s source</extracomment>
        <translation>&lt;p&gt;&lt;b&gt;Didorur Online Launcher&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;Copyright © %1–%2 Vaderiz GmbH. Alle Rechte vorbehalten.&lt;/p&gt;
&lt;p&gt;Dieser Launcher verwendet das Qt-Toolkit, das unter der
GNU Lesser General Public License Version 3 lizenziert ist:&lt;br/&gt;&lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;&lt;/p&gt;
&lt;p&gt;Der Quellcode des Qt-Toolkits ist erhältlich unter
&lt;br/&gt;&lt;a href=&quot;%5&quot;&gt;%6&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Vaderiz web site</source>
        <translation>Website von Vaderiz</translation>
    </message>
    <message>
        <source>Launcher version %1</source>
        <translation>Launcher-Version %1</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Download limit, install location, usage statistics and language</source>
        <translation>Download-Limit, Installationsort, Nutzungsstatistik und Sprache</translation>
    </message>
    <message>
        <source>Follow us on Twitter</source>
        <translation>Folgen Sie uns auf Twitter</translation>
    </message>
    <message>
        <source>Twitter</source>
        <translation>Twitter</translation>
    </message>
    <message>
        <source>Follow us on Discord</source>
        <translation>Folgen Sie uns auf Discord</translation>
    </message>
    <message>
        <source>Discord</source>
        <translation>Discord</translation>
    </message>
    <message>
        <source>Hint</source>
        <translation>Tipp</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TSettingsChange</name>
    <message>
        <source>Choose a complete folder path.</source>
        <translation>Wählen Sie einen vollständigen Ordnerpfad.</translation>
    </message>
    <message>
        <source>The new folder must not lie inside the current one, nor the current one inside it.</source>
        <translation>Der neue Ordner darf nicht im bisherigen liegen und der bisherige nicht im neuen.</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TSettingsDialog</name>
    <message>
        <source>Install games into</source>
        <translation>Spiele installieren in</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>No limit</source>
        <translation>Kein Limit</translation>
    </message>
    <message>
        <source> KiB/s</source>
        <translation> KiB/s</translation>
    </message>
    <message>
        <source>Download limit</source>
        <translation>Download-Limit</translation>
    </message>
    <message>
        <source>Install location</source>
        <translation>Installationsort</translation>
    </message>
    <message>
        <source>Move...</source>
        <translation>Verschieben...</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>Ändern...</translation>
    </message>
    <message>
        <source>Move the installed games</source>
        <translation>Die installierten Spiele verschieben</translation>
    </message>
    <message>
        <source>Change the install location</source>
        <translation>Den Installationsort ändern</translation>
    </message>
    <message>
        <source>Send usage statistics and a hardware survey</source>
        <translation>Nutzungsstatistik und Hardware-Umfrage senden</translation>
    </message>
    <message>
        <source>Helps us see which computers the game runs on and where a first start stops. Nothing is sent while this is off.</source>
        <translation>Hilft uns zu sehen, auf welchen Computern das Spiel läuft und wo ein erster Start hängen bleibt. Solange dies aus ist, wird nichts gesendet.</translation>
    </message>
    <message>
        <source>System language</source>
        <translation>Sprache des Systems</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>A new language shows from the next start.</source>
        <translation>Eine neue Sprache gilt ab dem nächsten Start.</translation>
    </message>
    <message>
        <source>Download limit:</source>
        <translation>Download-Limit:</translation>
    </message>
    <message>
        <source>Install location:</source>
        <translation>Installationsort:</translation>
    </message>
    <message>
        <source>Usage reporting:</source>
        <translation>Nutzungsdaten:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Installed games stay where they are.</source>
        <translation>Installierte Spiele bleiben, wo sie sind.</translation>
    </message>
    <message>
        <source>Games you install go into this folder.</source>
        <translation>Spiele, die Sie installieren, kommen in diesen Ordner.</translation>
    </message>
    <message>
        <source>Games you install go into the new folder.</source>
        <translation>Spiele, die Sie installieren, kommen in den neuen Ordner.</translation>
    </message>
    <message>
        <source>On saving, the installed games are copied into the new folder and checked; only then is the old copy removed.</source>
        <translation>Beim Speichern werden die installierten Spiele in den neuen Ordner kopiert und geprüft; erst dann wird die alte Kopie entfernt.</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TUsageQuestionDialog</name>
    <message>
        <source>Usage statistics</source>
        <translation>Nutzungsstatistik</translation>
    </message>
    <message>
        <source>Help us improve Didorur Online?</source>
        <translation>Helfen Sie uns, Didorur Online zu verbessern?</translation>
    </message>
    <message>
        <source>The launcher can send which steps of the first start you reached and a survey of your computer&apos;s hardware (processor, graphics, memory, screens). It helps us make the game run well on computers like yours.

Nothing is sent unless you agree. You can change your answer at any time in the settings.</source>
        <translation>Der Launcher kann senden, welche Schritte des ersten Starts Sie erreicht haben, und eine Umfrage zur Hardware Ihres Computers (Prozessor, Grafik, Speicher, Bildschirme). Das hilft uns, das Spiel auf Computern wie Ihrem gut laufen zu lassen.

Ohne Ihre Zustimmung wird nichts gesendet. Sie können Ihre Antwort jederzeit in den Einstellungen ändern.</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Don&apos;t send</source>
        <translation>Nicht senden</translation>
    </message>
    <message>
        <source>Send usage statistics</source>
        <translation>Nutzungsstatistik senden</translation>
    </message>
    <message>
        <source>Don&apos;t send usage statistics</source>
        <translation>Nutzungsstatistik nicht senden</translation>
    </message>
</context>
<context>
    <name>vessa::launcher::UninstallConfirmation</name>
    <message>
        <source>Uninstall %1 from this computer?</source>
        <translation>%1 von diesem Computer deinstallieren?</translation>
    </message>
    <message>
        <source>Its files (%1) are removed from the folder
%2

Files you put into that folder yourself stay.</source>
        <translation>Seine Dateien (%1) werden aus diesem Ordner entfernt:
%2

Dateien, die Sie selbst in diesen Ordner gelegt haben, bleiben erhalten.</translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <translation>%1 deinstallieren</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
