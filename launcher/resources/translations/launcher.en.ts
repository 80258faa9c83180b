<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>vessa::launcher::RunNotice</name>
    <message>
        <source>%1 could not be installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Didorur Online to see what went wrong and to try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has been checked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every file of the game is in order.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is ready to play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The download has finished. Open Didorur Online and press Play.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TClientPackageLayoutItem</name>
    <message>
        <source>time left unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 h %2 min left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default Client</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused · press ▶ to resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused. Click to resume.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pausing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking files %1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying files %1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1
%2 MB reused from disk, %3 MB downloaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Needs %1, %2 free</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2 free</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download %1 (%2 on disk)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free space on the disk unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 free on the disk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough free space: free %1 more before you start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TLauncherApplication</name>
    <message>
        <source>Didorur Online could not reach its servers: this computer seems to have no working internet connection, or the connection was refused.

Please check your internet connection, then start Didorur Online again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Didorur Online is currently down for maintenance. Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Didorur Online cannot be started</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The configuration from the update service was refused, so nothing was installed or started.

%1

Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Didorur Online cannot start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A critical error occurred while accessing a file:
%1
Please reinstall Launcher.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install location not changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client patching failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not determine patch information. Your client might no longer be supported.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contacting the update server...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking for game updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating the launcher...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(%1 s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Games not moved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The games stay in %1 and are played from there.

%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The launcher is not ready yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TLauncherMainWindow</name>
    <message>
        <source>launcher.about.title</source>
        <translation>About Didorur Online</translation>
    </message>
    <message>
        <source>Make sure you have enough free disk space and the application isn&apos;t currently running, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A file name of the package is too long for the file system of the installation folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation folder or a file in it is read-only. Make sure you may write to it, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A file of the package has a size the file system of the installation folder cannot hold.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A file of the package could not be written. Make sure the application isn&apos;t currently running, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation of %1 failed.

Not all files necessary could be downloaded. Please try again later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation of %1 failed.

%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation of %1 failed.

Verification of game data failed!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installation of %1 failed.

The package cannot be installed as its description stands; no file was changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every file of %1 is as it should be. Nothing needs to be repaired.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One file of %1 is damaged or missing: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files of %2 are damaged or missing: %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair downloads only the damaged parts; everything else stays as it is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verification finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files need repair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repair</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection problem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not connect to the update service.

Please try again later.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to obtain information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading, please wait...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diagnostic information: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>launcher.about.text</source>
        <extracomment>%1 first year, %2 current year, %3 and %4 link to the LGPL v3 text, %5 and %6 link to the framework&apos;s source</extracomment>
        <translation>&lt;p&gt;&lt;b&gt;Didorur Online Launcher&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;Copyright © %1–%2 Vaderiz GmbH. All rights reserved.&lt;/p&gt;
&lt;p&gt;This launcher uses the Qt toolkit, which is licensed under the
GNU Lesser General Public License version 3:&lt;br/&gt;&lt;a href=&quot;%3&quot;&gt;%4&lt;/a&gt;&lt;/p&gt;
&lt;p&gt;The source code of the Qt toolkit is available at
&lt;br/&gt;&lt;a href=&quot;%5&quot;&gt;%6&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vaderiz web site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launcher version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download limit, install location, usage statistics and language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow us on Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow us on Discord</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discord</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hint</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TSettingsChange</name>
    <message>
        <source>Choose a complete folder path.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The new folder must not lie inside the current one, nor the current one inside it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TSettingsDialog</name>
    <message>
        <source>Install games into</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> KiB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move the installed games</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change the install location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send usage statistics and a hardware survey</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Helps us see which computers the game runs on and where a first start stops. Nothing is sent while this is off.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new language shows from the next start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download limit:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install location:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Usage reporting:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installed games stay where they are.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Games you install go into this folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Games you install go into the new folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On saving, the installed games are copied into the new folder and checked; only then is the old copy removed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::TUsageQuestionDialog</name>
    <message>
        <source>Usage statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help us improve Didorur Online?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The launcher can send which steps of the first start you reached and a survey of your computer&apos;s hardware (processor, graphics, memory, screens). It helps us make the game run well on computers like yours.

Nothing is sent unless you agree. You can change your answer at any time in the settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send usage statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t send usage statistics</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vessa::launcher::UninstallConfirmation</name>
    <message>
        <source>Uninstall %1 from this computer?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Its files (%1) are removed from the folder
%2

Files you put into that folder yourself stay.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
