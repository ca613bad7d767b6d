// The user's round picture, or their initials on the soft accent colour.
import { useState } from 'react';
import { avatarInitials } from '../../project/identity';
import type { SessionUser } from '../../project/accountTypes';

type AvatarUser = Pick<SessionUser, 'name' | 'email' | 'picture'>;

/**
 * Pictures the page may load: inline data, object URLs and the page's own
 * files. The window's content-security policy blocks images from other
 * hosts, so those fall back to the initials instead of a broken image.
 */
export function displayablePicture(picture: string | undefined): string | null {
  if (!picture) return null;
  if (/^(data:image\/|blob:)/i.test(picture)) return picture;
  if (/^[a-z][a-z0-9+.-]*:/i.test(picture) || picture.startsWith('//')) return null;
  return picture;
}

export function Avatar({ user, size = 22 }: { user: AvatarUser | null | undefined; size?: number }) {
  const picture = displayablePicture(user?.picture);
  const [failed, setFailed] = useState<string | null>(null);
  if (picture && failed !== picture) {
    return (
      <img
        className="avatar"
        src={picture}
        alt=""
        width={size}
        height={size}
        referrerPolicy="no-referrer"
        draggable={false}
        onError={() => setFailed(picture)}
        style={{ width: size, height: size }}
      />
    );
  }
  return (
    <span className="avatar" aria-hidden="true" style={{ width: size, height: size, fontSize: size * 0.45 }}>
      {avatarInitials(user)}
    </span>
  );
}
