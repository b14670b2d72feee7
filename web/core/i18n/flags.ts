/// <reference types="vite/client" />
// The flag images of the language menus (4:3 SVGs), inlined as data addresses: the desktop
// shell serves assets from a custom scheme that the page must not fetch from.
import cn from 'flag-icons/flags/4x3/cn.svg?inline';
import us from 'flag-icons/flags/4x3/us.svg?inline';
import jp from 'flag-icons/flags/4x3/jp.svg?inline';
import kr from 'flag-icons/flags/4x3/kr.svg?inline';
import fr from 'flag-icons/flags/4x3/fr.svg?inline';
import de from 'flag-icons/flags/4x3/de.svg?inline';
import it from 'flag-icons/flags/4x3/it.svg?inline';
import es from 'flag-icons/flags/4x3/es.svg?inline';
import ru from 'flag-icons/flags/4x3/ru.svg?inline';
import nl from 'flag-icons/flags/4x3/nl.svg?inline';
import se from 'flag-icons/flags/4x3/se.svg?inline';
import dk from 'flag-icons/flags/4x3/dk.svg?inline';
import cz from 'flag-icons/flags/4x3/cz.svg?inline';
import sa from 'flag-icons/flags/4x3/sa.svg?inline';
import my from 'flag-icons/flags/4x3/my.svg?inline';
import ph from 'flag-icons/flags/4x3/ph.svg?inline';

export const FLAGS: Readonly<Record<string, string>> = { cn, us, jp, kr, fr, de, it, es, ru, nl, se, dk, cz, sa, my, ph };
