// The Privacy Policy the user accepts with the Terms of Service. Markdown in the subset that
// MarkdownView renders.

export const PRIVACY_POLICY_MD = `# Tavik Privacy Policy

Tavik is local-first: it records, transcribes, and summarises meetings on your own computer, and it keeps what it makes in a profile folder that you choose, sealed with keys that only your computers hold.

This policy lists the little data that the developers of Tavik ("we", "us") handle, why we handle it, and the connections that Tavik makes only because you asked it to.

## 1. What stays on your machine

Everything Tavik creates from your meetings stays in your profile folder: audio, live and final transcripts, notes, summaries, chapters, tags, contacts, voiceprints, provider keys, webhook secrets, calendar subscriptions, and logs. Meeting files are sealed under a content key; secrets are kept in a vault opened by your passphrase or by a key bound to your computer. We cannot read any of it.

## 2. What we receive

We receive only what the three kinds of contact below send.

### 1. Update checks

When automatic update checks are on (you can turn them off under Settings › About), Tavik asks our update service for the newest release number. The request carries the current version and the network address of your computer. No identifier of you or your profile is sent.

### 2. Model downloads

When you install an on-device model, Tavik downloads it from our download servers or the model publisher's servers. Those servers see your network address and which file was requested.

### 3. Messages you send us

If you write to us, we receive what you write and the address you write from, and we use it only to answer you.

## 3. Lawful bases

We handle update requests and downloads because they are needed to provide the application you asked for, and messages because you chose to contact us. Where the law asks for a legitimate interest, ours is keeping Tavik working and secure.

## 4. AI providers

By default Tavik summarises with its built-in on-device model, and nothing leaves your computer. If you connect a cloud AI provider with your own key, Tavik sends that provider the transcript text and prompts needed for the task you started. The provider handles that text under its own terms and privacy policy; we never see it.

## 5. Other connections you control

Tavik connects elsewhere only when you set it up to:

- **Models**: downloads of speech, speaker, and language models you choose to install.
- **Calendars**: the calendar feed addresses you subscribe to, fetched to show upcoming meetings.
- **Webhooks**: the destinations you configure, which receive the parts of a meeting you select.
- **MCP clients**: AI assistants on your own computer that you give the local access token to.
- **A cloud-synced data folder**: if your profile folder is inside a synced folder, your sync provider stores the sealed files under its own terms.

## 6. Your paired devices

Phones and other computers you pair exchange recordings and shared records with this computer directly over your local network, signed and encrypted. Nothing passes through our servers.

## 7. Our service providers

Our website, update service, and download servers are run with hosting providers that process network addresses on our behalf and under contract, only to deliver those services.

## 8. What we never do

We never sell data, never show advertising, never train models on your meetings, and never build profiles of you. Tavik contains no analytics or tracking code.

## 9. The website

The Tavik website uses no tracking cookies. Its servers keep ordinary access logs with network addresses for security, for a short time.

## 10. Data retention

Update-check and download logs are kept for at most thirty days. Messages are kept while we are in contact with you and for a reasonable time afterwards. Your content is kept by you, for as long as you keep it.

## 11. Your rights

Depending on where you live, you may have the right to access, correct, delete, or restrict the data we hold about you, to object to its use, and to complain to a data-protection authority. Because we hold almost nothing, most requests concern messages you sent us; write to us to exercise any right.

## 12. Security

Tavik seals your meetings with authenticated encryption and protects your secrets with a passphrase-derived or machine-bound key. Downloads are checked against known digests before they are installed. Keep your passphrase and recovery words safe: they are the keys to your library.

## 13. Breaches

If a breach of our systems affects personal data we hold, we will tell the people affected and the authorities as the law requires. Your content is not on our systems and cannot be part of such a breach.

## 14. Children

Tavik is not directed at children, and we do not knowingly receive personal data from them.

## 15. International transfers

Our hosting providers may process network addresses in other countries. Where the law requires it, such transfers are covered by appropriate safeguards.

## 16. Changes to this policy

When this policy changes, Tavik shows the new version and asks you to accept it; the date on the agreement screen tells you which version you accepted.

## 17. Governing law

This policy is governed by the same law as the Tavik Terms of Service.

## 18. Contact

Questions about privacy can be sent through the contact page of the Tavik website.
`;
