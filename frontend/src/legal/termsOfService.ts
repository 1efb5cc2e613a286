// The Terms of Service the user accepts before first use, shown again under Settings › About.
// Markdown in the subset that MarkdownView renders.

export const TERMS_OF_SERVICE_MD = `# Tavik Terms of Service

Tavik is a desktop application that records meetings on your own computer, transcribes them, and turns them into a private, searchable, encrypted meeting library. These Terms of Service ("Terms") are an agreement between you and the developers of Tavik ("we", "us") about your use of the application, its updates, and the on-device models it downloads for you.

By installing, opening, or using Tavik you accept these Terms together with the Tavik Privacy Policy, which explains what little information reaches us. If you do not accept them, do not install or use Tavik. If you use Tavik on behalf of an organisation, you accept these Terms for that organisation and confirm that you are allowed to do so.

Tavik is published by its developers through the Tavik website and the official download channels named there. Copies obtained anywhere else are not covered by these Terms and may have been altered.

## 1. License grant

We grant you a personal, worldwide, non-exclusive, non-transferable, revocable license to install and use Tavik on computers that you own or control, for your own meetings and those of your organisation, subject to these Terms. The license covers the application, its updates, and the documentation we publish with it.

- You may install Tavik on as many of your own computers as you like and point them at the same profile folder.
- You may not sell, rent, or sublicense Tavik, or offer it to others as a hosted service.
- Open-source components included in Tavik remain under their own licenses, which are listed in the application and in the file THIRD-PARTY-LICENSES.txt. Nothing in these Terms limits the rights those licenses give you.

## 2. Acceptable use

You agree not to use Tavik to break the law or to harm other people. In particular, you will not:

- record people secretly where the law requires their knowledge or consent;
- use transcripts, summaries, or voiceprints to stalk, harass, discriminate against, or unlawfully monitor anyone;
- attempt to defeat the encryption or access controls that protect another person's profile;
- use Tavik to process data that you have no right to process.

## 3. Your content stays yours

Recordings, transcripts, notes, summaries, tags, voiceprints, and everything else Tavik creates from your meetings ("your content") belong to you or to the people who own them. We claim no ownership of your content and receive none of it. Tavik keeps your content in the profile folder you choose, sealed with keys that only your computers hold.

**Backups are your responsibility.** Because we never hold a copy of your content or your keys, we cannot restore a profile that was deleted, damaged, or locked by a forgotten passphrase and lost recovery words.

## 4. Your responsibilities

**Recording notice and consent.** Recording-consent laws differ between countries, states, and provinces; some require every participant to agree. You are solely responsible for telling participants that a meeting is recorded and for obtaining any consent the law or your participants require.

**Your vault passphrase and recovery words.** If you protect your profile with a passphrase, keep it safe. Write your recovery words down and store them somewhere secure. We cannot recover a forgotten passphrase or lost recovery words.

**Your own AI provider keys.** If you connect a cloud AI provider, you use your own account with that provider under its terms, and you pay any charges it makes. Text you send to a provider is handled under that provider's policies, not ours.

**Health and other sensitive information.** If your meetings contain health, financial, or other sensitive information, you are responsible for meeting the legal duties that apply to it, including any duty to keep it on approved systems.

**Automated analysis.** Transcripts, speaker labels, and summaries are produced automatically and can be wrong. Laws in some places regulate automated analysis of people; check them before you rely on Tavik's output for decisions about anyone.

## 5. Plans and billing

Tavik is currently offered without charge. If we later offer paid plans or paid features, their price, billing period, and what they include will be shown to you before you buy, and those terms will apply to the purchase in addition to these Terms. Features you already use without charge will not become paid without notice.

## 6. Cancellation and refunds

You can stop using Tavik at any time by uninstalling it; your profile folder stays where it is until you delete it. If you buy a paid plan in the future, you may cancel it at any time, and it will end at the close of the period you paid for. Refunds follow the terms shown at purchase and any rights the law of your country gives you.

## 7. Suspension and termination

Your license ends automatically if you break these Terms in a way that causes harm to others and you do not stop after being told. When the license ends you must stop using Tavik. Sections 3, 4, 10, 11, 12, and 13 continue after the license ends. Ending the license never gives us access to your content.

## 8. What data we receive

Tavik is local-first. Your recordings, transcripts, summaries, and keys never reach us. We receive only the small amount of technical information described in the Privacy Policy: the version check that tells you about updates (which you can turn off), and the ordinary network details of downloads from our servers. We do not run analytics inside the application.

## 9. Updates and changes to the application

Tavik can tell you when a new version exists; it never downloads or installs an update by itself. We may add, change, or remove features in new versions. We aim to keep older profiles readable by newer versions, and Tavik migrates stored files in place when their format changes.

## 10. Disclaimers

Tavik is provided "as is" and "as available". To the extent the law allows, we make no warranty that it will be free of errors, that transcripts or summaries will be accurate, or that it will suit a particular purpose. Some jurisdictions do not allow certain warranties to be excluded, so some of these exclusions may not apply to you.

## 11. Limitation of liability

To the extent the law allows, we are not liable for indirect, incidental, special, consequential, or punitive damages, or for lost profits, lost data, or business interruption arising from your use of Tavik. Where liability cannot be excluded, it is limited to the amount you paid us for Tavik in the twelve months before the claim, or fifty euros if you paid nothing. Nothing in these Terms limits liability that cannot be limited by law, such as liability for fraud or for death or personal injury caused by negligence.

## 12. Indemnification

You agree to defend and indemnify us against claims by third parties that arise from your recordings, from your failure to obtain consent that the law required, or from your breach of these Terms, to the extent the law allows.

## 13. Governing law

These Terms are governed by the law of the country in which the developers of Tavik are established, without regard to its conflict-of-law rules. If you are a consumer, you also keep the protection of the mandatory laws of the country where you live, and you may bring claims in its courts.

## 14. Changes to these Terms

We may change these Terms when the application or the law changes. When we do, Tavik shows the new Terms and asks you to accept them before you continue; the date at the top of the agreement screen tells you which version you accepted. If you do not accept changed Terms, you may stop using Tavik.

## 15. Contact

Questions about these Terms can be sent through the contact page of the Tavik website. We read every message, though we cannot give legal advice about recording laws where you live.
`;
