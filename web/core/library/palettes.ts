// Colours and icon sets offered by the notebook and tag pickers.

export interface ColourChoice {
  /** Translation key of the colour's name. */
  label: string;
  /** "#RRGGBB", or null for the default look. */
  value: string | null;
}

export const NOTEBOOK_COLOURS: readonly ColourChoice[] = [
  { label: 'sidebar.colorDefault', value: null },
  { label: 'sidebar.colorRed', value: '#EF4444' },
  { label: 'sidebar.colorOrange', value: '#F97316' },
  { label: 'sidebar.colorYellow', value: '#EAB308' },
  { label: 'sidebar.colorGreen', value: '#22C55E' },
  { label: 'sidebar.colorTeal', value: '#14B8A6' },
  { label: 'sidebar.colorBlue', value: '#3B82F6' },
  { label: 'sidebar.colorPurple', value: '#8B5CF6' },
  { label: 'sidebar.colorPink', value: '#EC4899' },
  { label: 'sidebar.colorGray', value: '#6B7280' },
];

export interface IconTab {
  /** Translation key of the tab's name. */
  label: string;
  icons: readonly string[];
}

const split = (icons: string): string[] => icons.split(' ');

export const NOTEBOOK_ICON_TABS: readonly IconTab[] = [
  { label: 'sidebar.iconDocuments', icons: split('📝 ✏️ 📖 📚 📄 📋 📌 📍 🗒️ 🗓️ 📎 🖊️ 📏 📐 ✂️ 🖨️ 🗃️ 🗄️ 📰 📜') },
  { label: 'sidebar.iconMarkers', icons: split('⭐ 🌟 💫 🔥 ❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🔖 🏷️ 🎯 💡 🔔 🚩 🏁 🎌') },
  { label: 'sidebar.iconNumbers', icons: split('1️⃣ 2️⃣ 3️⃣ 4️⃣ 5️⃣ 6️⃣ 7️⃣ 8️⃣ 9️⃣ 🔟 ① ② ③ ④ ⑤ ⑥ ⑦ ⑧ ⑨ ⑩ 🅐 🅑 🅒 🅓 🅔 🅕 🔴 🟠 🟡 🟢 🔵 🟣') },
  { label: 'sidebar.iconStatus', icons: split('✅ ❌ ⏳ 🔄 ⚠️ 🚫 💯 🆗 🆕 🆙 🔝 📊 📈 📉 ♻️ ⏸️ ▶️ ⏭️ 🔒 🔓 🟢 🟡 🔴 ⚡') },
  { label: 'sidebar.iconEmoji', icons: split('😊 😎 🤔 😅 🥳 😍 🤩 😤 🤯 🥺 😴 🤓 🫡 💪 👍 👎 👀 🙏 🤝 👋 ✌️ 🫶 💕 🎭 💀 🫠') },
  { label: 'sidebar.iconStudy', icons: split('🎓 🔬 🔭 🧠 🧪 💻 🖥️ 📡 ⚗️ 🧮 🔢 📊 🧬 🔍 🧲 ⚙️') },
  { label: 'sidebar.iconWork', icons: split('💼 🏢 📈 💰 💳 🤝 📞 📱 🔧 🛠️ 📮 🗂️ 📁 🖥️ 🖨️ 📤 📥') },
  { label: 'sidebar.iconLife', icons: split('🏠 🏡 🌿 🌸 🌺 🎵 🎮 🎨 🏋️ 🍎 ☕ 🍵 🛒 🎁 🎉 🌈 🏖️ 🌙 ☀️ ❄️') },
  { label: 'sidebar.iconTravel', icons: split('✈️ 🗺️ 🏖️ ⛰️ 🏔️ 🚂 🚗 🏕️ 🗽 🌍 🌏 🏯 🚢 🚁 🏍️ 🚴') },
  { label: 'sidebar.iconOther', icons: split('💎 🔑 🛡️ 🎲 🧩 🔮 🪄 🌊 🦋 🐉 🦄 🐼 🌵 🍀 🎪 🎠') },
];

export const DEFAULT_TAG_COLOUR = '#6B7280';

export const TAG_COLOURS: readonly string[] = [DEFAULT_TAG_COLOUR, '#EF4444', '#F97316', '#EAB308', '#22C55E', '#14B8A6', '#3B82F6', '#8B5CF6', '#EC4899'];

/** ① to ⑳ are consecutive code points. */
const CIRCLED_NUMBERS = Array.from({ length: 20 }, (_, i) => String.fromCodePoint(0x2460 + i));

export const TAG_ICON_TABS: readonly IconTab[] = [
  { label: 'sidebar.iconShapes', icons: split('● ○ ■ □ ◆ ◇ ▲ △ ▼ ▽ ★ ☆ ♥ ♡ ◎ ◉ ⬟ ⬡ ⬢ ⊙') },
  { label: 'sidebar.iconSymbols', icons: split('✓ ✗ ✚ ✦ ✧ ✱ ✲ ✳ ✴ ✸ ✿ ❀ ❁ ❃ ❈ ❉ ❋ ⊕ ⊗ ⊘') },
  { label: 'sidebar.iconArrows', icons: split('→ ← ↑ ↓ ↗ ↘ ↙ ↖ ⇒ ⇐ ⇑ ⇓ ↔ ↕ ⟹ ⟸ ↩ ↪ ↺ ↻') },
  { label: 'sidebar.iconNumbers', icons: CIRCLED_NUMBERS },
  { label: 'sidebar.iconOther', icons: split('# @ & * / + = ~ ^ % $ € £ ¥ § © ® ™ ¶ †') },
];
